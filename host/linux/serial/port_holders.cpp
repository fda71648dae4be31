/*
 * Names the programs that keep a port busy and packs them into the JSON failure for a refused
 * open. port_holders() joins the lock file's owner with the processes found through their open
 * descriptors. running_suspects() looks for a few programs by name alone, without evidence that
 * they use this port. held_failure() therefore reports suspects only when no holder was found.
 */
#include "linux/serial/port_holders.hpp"

#include <algorithm>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace velmora::serial {

// An empty result means the name could not be read, for instance because the process ended after
// its pid was found.
std::string process_name(const std::string& proc_root, long pid) {
  const std::string file = proc_root + "/" + std::to_string(pid) + "/comm";
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  // The kernel keeps 15 bytes of a name; anything longer is not a comm file.
  char buffer[64];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return {};
  std::string name(buffer, static_cast<std::size_t>(n));
  if (!name.empty() && name.back() == '\n') name.pop_back();
  // A process may call itself anything: control characters are not shown.
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return name;
}

std::vector<PortHolder> port_holders(const ClaimRoots& roots, const std::string& device_path,
                                     const std::set<long>& except) {
  std::vector<PortHolder> holders;
  // Adding the lock's owner to this set keeps a process that has both the lock and the open device
  // from appearing twice; it is listed once, as "lock".
  std::set<long> seen = except;
  if (auto owner = lock_owner(roots.lock_dir, device_path)) {
    holders.push_back({*owner, process_name(roots.proc, *owner), "lock"});
    seen.insert(*owner);
  }
  for (long pid : processes_holding(roots.proc, device_path, seen))
    holders.push_back({pid, process_name(roots.proc, pid), "open"});
  // The lock's owner was added first but gets no special place: with owner 900 and another holder
  // 300, the result is 300, 900.
  std::sort(holders.begin(), holders.end(), [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  return holders;
}

const std::vector<std::string>& usual_suspects() {
  // Compared with the whole comm name, which the kernel cuts to 15 bytes, so a longer name added
  // here would have to be cut the same way to match.
  static const std::vector<std::string> names = {"ModemManager", "gpsd", "brltty"};
  return names;
}

std::vector<RunningProgram> running_suspects(const std::string& proc_root) {
  std::vector<RunningProgram> running;
  DIR* procs = opendir(proc_root.c_str());
  if (!procs) return running;
  const long self = static_cast<long>(getpid());
  while (dirent* entry = readdir(procs)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    std::string name = process_name(proc_root, pid);
    const auto& names = usual_suspects();
    if (std::find(names.begin(), names.end(), name) != names.end()) running.push_back({pid, std::move(name)});
  }
  closedir(procs);
  std::sort(running.begin(), running.end(),
            [](const RunningProgram& a, const RunningProgram& b) { return a.pid < b.pid; });
  return running;
}

Json held_failure(const std::string& device_path, const std::vector<PortHolder>& holders,
                  const std::vector<RunningProgram>& suspects) {
  Json failure{{"name", "NetworkError"}, {"message", "Failed to open serial port."}, {"port", device_path}};
  Json list = Json::array();
  for (const auto& h : holders) list.push_back(Json{{"pid", h.pid}, {"program", h.program}, {"via", h.via}});
  failure["holders"] = std::move(list);
  // "holders" is present even when empty, but "suspects" appears only if there is something to
  // list. That helps when the holder runs as another user and its descriptors cannot be read.
  if (holders.empty() && !suspects.empty()) {
    Json running = Json::array();
    for (const auto& s : suspects) running.push_back(Json{{"pid", s.pid}, {"program", s.program}});
    failure["suspects"] = std::move(running);
  }
  return failure;
}

}  // namespace velmora::serial
