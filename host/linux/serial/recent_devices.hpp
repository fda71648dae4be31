// The device paths typed into the chooser lately, offered again next time:
// one small text file in the program's profile folder, one absolute path a
// line, newest first. What is read is checked: only a regular file of a few
// KiB, only lines that are absolute paths without control characters, at
// most kMaxRecentDevices of them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmora::serial {

inline constexpr std::size_t kMaxRecentDevices = 5;
inline constexpr std::size_t kMaxRecentDevicePath = 1024;
inline constexpr const char* kRecentDevicesFile = "recent-devices";

std::vector<std::string> parse_recent_devices(const std::string& text);

// Nothing when the file is missing, not a regular file or too large.
std::vector<std::string> load_recent_devices(const std::string& file);

// Puts `path` first (once), keeps the newest kMaxRecentDevices and writes the
// file through a temporary beside it. False when it could not be written.
bool remember_device(const std::string& file, const std::string& path);

}  // namespace velmora::serial
