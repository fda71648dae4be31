/*
 * Keeps a short list of device paths, most recent first, in a text file. Loading reads the file
 * under a size bound and hands its text to the parser, which drops unfit and repeated lines.
 * Remembering a path loads that list, moves the path to the front and replaces the file by a
 * rename. A failed load yields an empty list, so the next remembered path then starts a new one.
 */
#include "linux/serial/recent_devices.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::serial {
namespace {

// The largest text remember_device can write, each path with its newline: 5 * (1024 + 1) = 5125
// bytes.
constexpr std::size_t kMaxFileBytes = kMaxRecentDevices * (kMaxRecentDevicePath + 1);

bool acceptable(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.size() > kMaxRecentDevicePath) return false;
  return std::none_of(path.begin(), path.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

std::vector<std::string> parse_recent_devices(const std::string& text) {
  std::vector<std::string> paths;
  std::istringstream in(text);
  std::string line;
  while (paths.size() < kMaxRecentDevices && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (acceptable(line) && std::find(paths.begin(), paths.end(), line) == paths.end()) paths.push_back(line);
  }
  return paths;
}

std::vector<std::string> load_recent_devices(const std::string& file) {
  // The file type is known only after fstat, so O_NONBLOCK keeps the open from waiting on a FIFO
  // that has no writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  struct stat st {};
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<std::size_t>(st.st_size) <= kMaxFileBytes) {
    // One byte of room beyond the limit: a file that grew after fstat fills it, giving used ==
    // 5126, and is then dropped whole.
    text.resize(kMaxFileBytes + 1);
    std::size_t used = 0;
    for (ssize_t n; used < text.size() && (n = ::read(fd, text.data() + used, text.size() - used)) > 0;)
      used += static_cast<std::size_t>(n);
    text.resize(used <= kMaxFileBytes ? used : 0);  // grown since fstat: not ours
  }
  ::close(fd);
  return parse_recent_devices(text);
}

bool remember_device(const std::string& file, const std::string& path) {
  if (!acceptable(path)) return false;
  std::vector<std::string> paths = load_recent_devices(file);
  paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
  paths.insert(paths.begin(), path);
  if (paths.size() > kMaxRecentDevices) paths.resize(kMaxRecentDevices);
  std::string text;
  for (const auto& p : paths) text += p + "\n";
  const std::string tmp = file + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || std::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace velmora::serial
