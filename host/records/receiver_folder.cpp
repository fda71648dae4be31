/*
 * Finds the current user's folder for receiver records, reads and writes the record files, and
 * tells whether a process id is in use. receiver_folder derives the path from the effective user
 * id and returns it only after receiver_folder_trusted has accepted it. The read and write
 * functions take their path as given and don't repeat that check, so the folder should come from
 * receiver_folder first. Failures come back as nothing or false, without a reason.
 */
#include "records/receiver_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>

namespace velmora::records {

bool receiver_folder_trusted(const std::string& folder) {
  struct stat st {};
  // lstat looks at the name itself, so a link to a directory fails S_ISDIR below.
  if (lstat(folder.c_str(), &st) != 0) return false;
  // Any group or other bit refuses the folder: 0750 & 0077 leaves 0050, while 0700 leaves 0.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0077) == 0;
}

std::optional<std::string> receiver_folder(bool create) {
  const auto uid = static_cast<unsigned long>(geteuid());
  const std::string runtime = "/run/user/" + std::to_string(uid);
  struct stat st {};
  std::string folder;
  if (lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
    folder = runtime + "/velmora-gps";
  } else {
    folder = "/tmp/velmora-gps-" + std::to_string(uid);
  }
  // EEXIST is no failure, because the check below decides about a folder that was already there.
  if (create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!receiver_folder_trusted(folder)) return std::nullopt;
  return folder;
}

std::optional<ReceiverRecord> read_receiver_record_file(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<std::size_t>(st.st_size) <= kMaxReceiverRecordBytes) {
    // The extra byte lets the loop read past the limit, which shows that the file grew.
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
  // Each refusal above leaves the text empty, and so does an empty file.
  if (text.empty()) return std::nullopt;
  return parse_receiver_record(text);
}

bool write_receiver_record(const std::string& folder, const ReceiverRecord& record) {
  const std::string file = receiver_record_file(folder, record.pid);
  const std::string tmp = file + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << format_receiver_record(record);
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), file.c_str()) == 0;
}

bool process_alive(long pid) {
  // For kill, zero and negative ids mean process groups, not one process.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only tests the id; EPERM means that the process exists but
  // belongs to someone else.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace velmora::records
