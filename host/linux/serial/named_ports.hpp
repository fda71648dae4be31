// Ports the user names instead of picking from the list: a recording (a file
// of received bytes, played as a port at the line rate) and a device path
// typed by hand (a Bluetooth /dev/rfcomm0, an on-board /dev/ttyAMA0, a
// pseudo-terminal made by another tool). Each carries the identity it was
// chosen with, so a grant is for that file or device and no other.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "linux/serial/device.hpp"
#include "linux/serial/enumerate.hpp"

namespace velmora::serial {

// A regular file that can be read, as a port of kind `recording`: its path,
// its file name as `name`, and its file system's device and inode. Nothing,
// with the system's message in `error`, for anything else.
std::optional<PortInfo> recording_port(const std::string& path, std::string* error);

// A typed device path, after checking that it is a terminal: the listed port
// at that path when there is one, else a port of kind `other` with the
// device number. Nothing, with the system's message in `error`, for anything
// else (missing, not a character device, a device that is no terminal).
std::optional<PortInfo> typed_port(const std::string& path, const std::vector<PortInfo>& listed,
                                   std::string* error);

// Whether the file or device a recording or typed port was chosen for is
// still at its path (both kinds are not listed by enumerate_ports).
bool named_port_present(const PortInfo& port);

// Opens a recording read-only, for a session paced at the line rate: its end
// reads as the device gone, and it has no modem-control lines.
Result<Device, OpenError> open_recording(const PortInfo& port);

}  // namespace velmora::serial
