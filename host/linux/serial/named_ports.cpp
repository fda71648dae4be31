/*
 * Turns a path the user named into a PortInfo, and later checks that the path still leads to the
 * same thing. recording_port() stores a file's device and inode, typed_port() a terminal's device
 * number. named_port_present() compares those numbers again, and open_recording() does so on the
 * descriptor it has just opened. Paths alone are not trusted as identity, since another file or
 * device can take over a name.
 */
#include "linux/serial/named_ports.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

namespace velmora::serial {
namespace {

std::string system_message(int e) { return std::strerror(e); }

std::string file_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The kernel class of a character device, from sysfs ("tty", "misc", ...);
// nothing when sysfs does not list it (pseudo-terminal slaves, for one).
std::optional<std::string> device_class(dev_t rdev) {
  // For device 4:64 this reads /sys/dev/char/4:64/subsystem, a link ending in class/tty, and the
  // last component "tty" is the answer.
  const std::string link =
      "/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)) + "/subsystem";
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return target.filename().string();
}

}  // namespace

// Opening the file, rather than only calling stat, proves that it can be read. O_NONBLOCK keeps
// the open from hanging on a FIFO, which the regular-file test then turns down.
std::optional<PortInfo> recording_port(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = system_message(errno);
    return std::nullopt;
  }
  struct stat st {};
  const int stated = fstat(fd, &st);
  // Saved before close(), which may overwrite errno.
  const int e = errno;
  ::close(fd);
  if (stated != 0) {
    if (error) *error = system_message(e);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    if (error) *error = system_message(S_ISDIR(st.st_mode) ? EISDIR : EINVAL) + " (not a file)";
    return std::nullopt;
  }
  PortInfo port;
  port.path = path;
  port.kind = PortKind::recording;
  port.name = file_name(path);
  port.device_number = static_cast<std::uint64_t>(st.st_dev);
  port.inode = static_cast<std::uint64_t>(st.st_ino);
  return port;
}

// Checks run from cheap to intrusive: the form of the path, stat, the sysfs class, and only for a
// device sysfs does not list, an open with isatty().
std::optional<PortInfo> typed_port(const std::string& path, const std::vector<PortInfo>& listed,
                                   std::string* error) {
  auto refuse = [&](int e, const char* what) -> std::optional<PortInfo> {
    if (error) *error = system_message(e) + (what ? std::string(" (") + what + ")" : std::string());
    return std::nullopt;
  };
  if (path.empty() || path[0] != '/') return refuse(ENOENT, "type the full path, such as /dev/rfcomm0");
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return refuse(errno, nullptr);
  if (!S_ISCHR(st.st_mode)) return refuse(ENOTTY, "not a terminal");
  // A device sysfs knows is checked without opening it: opening some devices
  // does something by itself (a watchdog starts counting).
  if (auto cls = device_class(st.st_rdev)) {
    if (*cls != "tty") return refuse(ENOTTY, "not a terminal");
  } else {
    // O_NOCTTY keeps the terminal from becoming our controlling one, and O_NONBLOCK keeps the open
    // from waiting for a carrier.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(errno, nullptr);
    const bool terminal = isatty(fd) == 1;
    const int e = errno;
    ::close(fd);
    if (!terminal) return refuse(e == 0 ? ENOTTY : e, "not a terminal");
  }
  // Comparing device numbers as well as paths lets a symbolic link to a listed port, such as a
  // by-id name, return that port with its USB identity instead of a bare `other` entry.
  for (const PortInfo& port : listed) {
    struct stat other {};
    if (port.path == path ||
        (stat(port.path.c_str(), &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == st.st_rdev))
      return port;
  }
  PortInfo port;
  port.path = path;
  port.kind = PortKind::other;
  port.device_number = static_cast<std::uint64_t>(st.st_rdev);
  return port;
}

// A missing path, a changed identity or any kind besides these two gives false. An empty
// device_number or inode never equals a value, so a port without an identity counts as absent.
bool named_port_present(const PortInfo& port) {
  struct stat st {};
  if (stat(port.path.c_str(), &st) != 0) return false;
  if (port.kind == PortKind::recording)
    return S_ISREG(st.st_mode) && port.device_number == static_cast<std::uint64_t>(st.st_dev) &&
           port.inode == static_cast<std::uint64_t>(st.st_ino);
  if (port.kind == PortKind::other)
    return S_ISCHR(st.st_mode) && port.device_number == static_cast<std::uint64_t>(st.st_rdev);
  return false;
}

Result<Device, OpenError> open_recording(const PortInfo& port) {
  auto fail = [&](OpenFailure kind, int e) {
    return OpenError{kind, e, "open recording " + port.path + ": " + system_message(e)};
  };
  const int fd = ::open(port.path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Only EACCES and EPERM count as a permission problem; other errors, a missing file among them,
  // become not_found, with the errno kept in the result.
  if (fd < 0) return fail(errno == EACCES || errno == EPERM ? OpenFailure::permission_denied : OpenFailure::not_found, errno);
  Device device = Device::adopt(fd, port.path);
  struct stat st {};
  // The file it was chosen as, not another one put at its path since.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      port.device_number != static_cast<std::uint64_t>(st.st_dev) ||
      port.inode != static_cast<std::uint64_t>(st.st_ino))
    return fail(OpenFailure::not_found, ENOENT);
  return device;
}

}  // namespace velmora::serial
