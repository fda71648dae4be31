// Discovery of simulated receivers. A simulated receiver (demo/) publishes one
// small record file per running instance in a per-user folder and keeps its
// end of the terminal (`path`) open while it runs; the port enumerator lists
// the records whose writer process is alive and still holds that terminal.
// No root, no environment variables: the folder is derived from the user id.
//
// Record file "<folder>/receiver-<pid>", plain text, one key=value per line:
//   path=/dev/pts/7
//   name=Simulated receiver
//   pid=12345
//
// Header-only: the demo program and the host both include it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace velmora::serial {

struct ReceiverRecord {
  std::string path;  // the pseudo-terminal a program opens to read from it
  std::string name;  // shown in the port chooser
  long pid = 0;      // the process that writes into the pseudo-terminal
};

// A folder is trusted only when it is a real directory owned by this user and
// closed to others (a folder in /tmp could have been planted by someone else).
inline bool receiver_folder_trusted(const std::string& folder) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0077) == 0;
}

// /run/user/<uid>/velmora-gps when the user's runtime folder exists, else
// /tmp/velmora-gps-<uid>. With `create`, the folder is made (mode 0700).
// Returns nothing when the folder is missing or cannot be trusted.
inline std::optional<std::string> receiver_folder(bool create) {
  const auto uid = static_cast<unsigned long>(geteuid());
  std::string runtime = "/run/user/" + std::to_string(uid);
  struct stat st {};
  std::string folder;
  if (lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
    folder = runtime + "/velmora-gps";
  } else {
    folder = "/tmp/velmora-gps-" + std::to_string(uid);
  }
  if (create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!receiver_folder_trusted(folder)) return std::nullopt;
  return folder;
}

inline std::string receiver_record_file(const std::string& folder, long pid) {
  return folder + "/receiver-" + std::to_string(pid);
}

inline std::string format_receiver_record(const ReceiverRecord& r) {
  return "path=" + r.path + "\nname=" + r.name + "\npid=" + std::to_string(r.pid) + "\n";
}

// Nothing unless the text has a path starting with "/" and a positive pid.
inline std::optional<ReceiverRecord> parse_receiver_record(const std::string& text) {
  ReceiverRecord r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "path") r.path = value;
    else if (key == "name") r.name = value;
    else if (key == "pid") {
      try {
        std::size_t used = 0;
        r.pid = std::stol(value, &used);
        if (used != value.size()) r.pid = 0;
      } catch (...) {
        r.pid = 0;
      }
    }
  }
  if (r.path.empty() || r.path[0] != '/' || r.pid <= 0) return std::nullopt;
  if (r.name.empty()) r.name = "Simulated receiver";
  return r;
}

// A record is a few lines; anything larger is not one.
inline constexpr std::size_t kMaxReceiverRecordBytes = 4096;

// Reads one record file without following a link and without blocking: only a
// regular file of at most kMaxReceiverRecordBytes is read. A FIFO, a device,
// a link (to /dev/zero, say) or an oversized file gives nothing.
inline std::optional<ReceiverRecord> read_receiver_record_file(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<std::size_t>(st.st_size) <= kMaxReceiverRecordBytes) {
    char buffer[kMaxReceiverRecordBytes + 1];
    std::size_t used = 0;
    while (used < sizeof buffer) {
      const ssize_t n = ::read(fd, buffer + used, sizeof buffer - used);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      used += static_cast<std::size_t>(n);
    }
    // Grown past the limit since fstat: not a record either.
    if (used <= kMaxReceiverRecordBytes) text.assign(buffer, used);
  }
  ::close(fd);
  if (text.empty()) return std::nullopt;
  return parse_receiver_record(text);
}

// Written to a temporary name and renamed, so a reader never sees half a record.
inline bool write_receiver_record(const std::string& folder, const ReceiverRecord& r) {
  std::string file = receiver_record_file(folder, r.pid);
  std::string tmp = file + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << format_receiver_record(r);
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), file.c_str()) == 0;
}

inline bool process_alive(long pid) {
  if (pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace velmora::serial
