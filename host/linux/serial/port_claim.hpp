// Who else has a serial device: UUCP lock files ("LCK..ttyUSB0" holding the
// owner's pid) and processes that hold the device open without any lock (a
// terminal program, a modem manager probing the port), as /proc shows them.
// And our own lock file while we hold a port, so such programs see us too.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::serial {

// Where to look; tests point these at temporary folders.
struct ClaimRoots {
  std::string lock_dir = "/var/lock";
  std::string proc = "/proc";
};

// "LCK..ttyUSB0" for /dev/ttyUSB0; a node in a sub-folder of /dev keeps its
// folder with "_" for "/" ("LCK..pts_3" for /dev/pts/3).
std::string lock_file_name(const std::string& device_path);

// The pid in a lock file: ten ASCII digits and a newline as most programs
// write it (any spacing accepted), or the four-byte binary form of old UUCP.
std::optional<long> parse_lock_pid(const std::string& content);

// A live process other than this one named in the device's lock file. A lock
// whose process is gone (left behind by a crash) does not count.
std::optional<long> lock_owner(const std::string& lock_dir, const std::string& device_path);

// Processes other than this one and `except` that hold the device open, as
// /proc/<pid>/fd shows them (only the processes this user may look into).
std::vector<long> processes_holding(const std::string& proc_root, const std::string& device_path,
                                    const std::set<long>& except);

// The lock file of a port we hold. Removed when released or destroyed, and at
// normal process exit; after a crash the lock names a dead pid, which every
// reader (this program included) ignores.
class PortLock {
 public:
  PortLock() = default;
  ~PortLock() { release(); }
  PortLock(PortLock&& other) noexcept;
  PortLock& operator=(PortLock&& other) noexcept;
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  // Takes the device's lock file. False when a live process holds it; true
  // with no lock held when the folder does not exist or is not writable
  // (nothing to announce ourselves in, and nobody else could lock there).
  static bool take(const std::string& lock_dir, const std::string& device_path, PortLock* out);

  bool held() const { return !file_.empty(); }
  const std::string& file() const { return file_; }
  void release();

 private:
  std::string file_;
};

}  // namespace velmora::serial
