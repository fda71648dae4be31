/*
 * Finds out who is using a serial device and announces our own use of it. lock_owner() reads the
 * device's lock file, while processes_holding() looks through /proc for open descriptors.
 * PortLock::take() creates our lock file and release() removes it. Paths of held locks are also
 * kept in a set guarded by a mutex, which an exit handler empties if the process ends first.
 * Before one of our recorded locks is deleted, its pid is read back and must be ours.
 */
#include "linux/serial/port_claim.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "records/receiver_folder.hpp"

namespace fs = std::filesystem;

namespace velmora::serial {
namespace {

using records::process_alive;

// Lock files this process holds, removed by the exit handler should the
// process end while a port is open (the host does not tear down on exit).
std::mutex g_held_mutex;
// Allocated on first use and not deleted, so the set still exists when the exit handler runs,
// whatever the order of static destruction.
std::set<std::string>* g_held = nullptr;

bool is_ours(const std::string& file);

void remove_held_at_exit() {
  std::lock_guard<std::mutex> lock(g_held_mutex);
  if (!g_held) return;
  // A forked child that exits has the list too: it removes only its own.
  for (const auto& file : *g_held)
    if (is_ours(file)) ::unlink(file.c_str());
  g_held->clear();
}

void remember_held(const std::string& file, bool held) {
  std::lock_guard<std::mutex> lock(g_held_mutex);
  if (!g_held) {
    g_held = new std::set<std::string>;
    // Runs once, when the set is created, so the handler is registered a single time.
    std::atexit(remove_held_at_exit);
  }
  if (held) g_held->insert(file);
  else g_held->erase(file);
}

// A lock file is a few bytes; a larger or special file is not read.
std::optional<std::string> read_small_file(const std::string& file) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO under the lock's name from
  // blocking the open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  char buffer[128];
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(sizeof buffer)) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n >= 0) text = std::string(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string lock_path(const std::string& lock_dir, const std::string& device_path) {
  return lock_dir + "/" + lock_file_name(device_path);
}

bool is_ours(const std::string& file) {
  auto text = read_small_file(file);
  auto pid = text ? parse_lock_pid(*text) : std::nullopt;
  return pid && *pid == static_cast<long>(getpid());
}

}  // namespace

// Outside /dev only the last component counts, so /tmp/a/tty1 gives "LCK..tty1", whereas
// /dev/serial/by-id/x gives "LCK..serial_by-id_x".
std::string lock_file_name(const std::string& device_path) {
  std::string name = device_path;
  if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
  else name = fs::path(name).filename().string();
  for (char& c : name)
    if (c == '/') c = '_';
  return "LCK.." + name;
}

// Text is tried first: "      4242\n" skips six spaces, reads four digits, passes the newline and
// gives 4242. Anything left over after the digits makes the content invalid, as does an eleventh
// digit, because the loop stops at ten. Four bytes that start with no digit are taken as a
// native-order 32-bit integer, and zero or a negative value is refused.
std::optional<long> parse_lock_pid(const std::string& content) {
  std::size_t i = 0;
  while (i < content.size() && (content[i] == ' ' || content[i] == '\t')) ++i;
  long pid = 0;
  std::size_t digits = 0;
  for (; i < content.size() && content[i] >= '0' && content[i] <= '9' && digits < 10; ++i, ++digits)
    pid = pid * 10 + (content[i] - '0');
  if (digits > 0) {
    while (i < content.size() && (content[i] == ' ' || content[i] == '\n' || content[i] == '\r')) ++i;
    if (i == content.size() && pid > 0) return pid;
    return std::nullopt;
  }
  if (content.size() == sizeof(std::int32_t)) {  // the binary form
    std::int32_t value = 0;
    std::memcpy(&value, content.data(), sizeof value);
    if (value > 0) return value;
  }
  return std::nullopt;
}

// Nothing is returned for a missing or unreadable lock, a pid that does not parse, our own pid or
// a dead process, so callers can treat any value as a live rival.
std::optional<long> lock_owner(const std::string& lock_dir, const std::string& device_path) {
  auto text = read_small_file(lock_path(lock_dir, device_path));
  if (!text) return std::nullopt;
  auto pid = parse_lock_pid(*text);
  if (!pid || *pid == static_cast<long>(getpid()) || !process_alive(*pid)) return std::nullopt;
  return pid;
}

std::vector<long> processes_holding(const std::string& proc_root, const std::string& device_path,
                                    const std::set<long>& except) {
  std::vector<long> holders;
  std::error_code ec;
  // The links in /proc name the resolved node, so a by-id path has to be resolved before it can
  // match. On failure the target is empty and only the path as given is compared.
  const fs::path target = fs::weakly_canonical(device_path, ec);
  const long self = static_cast<long>(getpid());
  DIR* procs = opendir(proc_root.c_str());
  if (!procs) return holders;
  while (dirent* entry = readdir(procs)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Keeps purely numeric entries: "4242" passes, while "self" parses as 0 and "12x" leaves text
    // behind.
    if (pid <= 0 || *end != '\0' || pid == self || except.count(pid)) continue;
    const std::string fd_dir = proc_root + "/" + entry->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (!fds) continue;  // gone, or another user's process
    while (dirent* fd = readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      char link[4096];
      const ssize_t n = readlinkat(dirfd(fds), fd->d_name, link, sizeof link - 1);
      if (n <= 0) continue;
      link[n] = '\0';
      if (device_path == link || (!target.empty() && target.string() == link)) {
        holders.push_back(pid);
        // One match is enough; going on would list the pid again for each further descriptor.
        break;
      }
    }
    closedir(fds);
  }
  closedir(procs);
  return holders;
}

PortLock::PortLock(PortLock&& other) noexcept : file_(std::exchange(other.file_, {})) {}

PortLock& PortLock::operator=(PortLock&& other) noexcept {
  if (this != &other) {
    // Our current lock file is removed before the other's path is taken over; otherwise it would
    // stay on disk with no owner object.
    release();
    file_ = std::exchange(other.file_, {});
  }
  return *this;
}

bool PortLock::take(const std::string& lock_dir, const std::string& device_path, PortLock* out) {
  out->release();
  const std::string file = lock_path(lock_dir, device_path);
  // Written under a name of our own and linked into place, so nobody reads a
  // half-written lock and two takers cannot both win.
  const std::string tmp = lock_dir + "/LTMP." + std::to_string(getpid());
  char content[16];
  // Pid 4242 becomes six spaces, "4242" and a newline, 11 bytes in all, the form parse_lock_pid()
  // reads back.
  std::snprintf(content, sizeof content, "%10ld\n", static_cast<long>(getpid()));
  // The second round exists for a stale lock: the first round meets it and clears it, the second
  // tries the link again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return !lock_owner(lock_dir, device_path);  // no writable lock folder
    fchmod(fd, 0644);  // readable by everyone whatever the umask
    const bool written = ::write(fd, content, std::strlen(content)) == static_cast<ssize_t>(std::strlen(content));
    ::close(fd);
    // link() fails with EEXIST when the name is taken, where rename() would silently replace
    // another program's lock.
    const int linked = written ? ::link(tmp.c_str(), file.c_str()) : -1;
    // Kept before unlink() can change errno. It means nothing when the write failed, which is why
    // `written` is tested first below.
    const int link_error = errno;
    ::unlink(tmp.c_str());
    if (linked == 0) {
      out->file_ = file;
      remember_held(file, true);
      return true;
    }
    // The lock could not be created for some reason other than a rival's file; the port is still
    // granted, without a lock, unless a live owner is named.
    if (!written || link_error != EEXIST) return !lock_owner(lock_dir, device_path);
    // Someone's lock is there: a live owner wins, a stale one is removed.
    if (lock_owner(lock_dir, device_path)) return false;
    ::unlink(file.c_str());
  }
  return !lock_owner(lock_dir, device_path);
}

void PortLock::release() {
  if (file_.empty()) return;
  // The file may by now belong to another program, or this may be a forked child holding a copy of
  // the parent's object; in both cases the pid differs and the file stays.
  if (is_ours(file_)) ::unlink(file_.c_str());
  remember_held(file_, false);
  file_.clear();
}

}  // namespace velmora::serial
