// Who holds a port that could not be opened, for the page to name: the
// process a live lock file names and the processes /proc shows holding the
// device open, each with its name (`comm`). Where none is visible (another
// user's process hides its open files) the usual suspects that are running
// are named instead: programs that are known to take serial ports.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "linux/serial/port_claim.hpp"

namespace velmora::serial {

struct PortHolder {
  long pid = 0;
  std::string program;  // its `comm`; "" when it can no longer be read
  std::string via;      // "lock" (its lock file) or "open" (it holds the device open)
  bool operator==(const PortHolder&) const = default;
};

struct RunningProgram {
  long pid = 0;
  std::string program;
  bool operator==(const RunningProgram&) const = default;
};

// The name of process `pid` as `<proc_root>/<pid>/comm` gives it, without
// the line end; bytes that are not printable ASCII read as "?". "" when
// there is no such process.
std::string process_name(const std::string& proc_root, long pid);

// The live owner of the device's lock file other than this process (via
// "lock"), and the processes holding it open (via "open") other than this one
// and `except`, sorted by pid. A process that both locked and opened it is
// listed once, as "lock".
std::vector<PortHolder> port_holders(const ClaimRoots& roots, const std::string& device_path,
                                     const std::set<long>& except);

// Names of programs that take serial ports behind a user's back.
const std::vector<std::string>& usual_suspects();

// The running processes, other than this one, whose name is one of the usual
// suspects, sorted by pid.
std::vector<RunningProgram> running_suspects(const std::string& proc_root);

// The failure of an open refused because the device is held: the engine's
// "NetworkError" with the device's path as `port`, `holders`, and, when no
// holder is visible but a usual suspect runs, `suspects`.
Json held_failure(const std::string& device_path, const std::vector<PortHolder>& holders,
                  const std::vector<RunningProgram>& suspects);

}  // namespace velmora::serial
