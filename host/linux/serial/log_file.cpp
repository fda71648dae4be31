// Save Log's file: written beside its final name and renamed into place.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "linux/serial/service.hpp"

namespace velmora::serial {

Result<void> write_log_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  auto message = [&](int e) { return Error{"OperationError", std::string(std::strerror(e)) + " (" + path + ")"}; };
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* base = g_path_get_basename(path.c_str());
  // The same folder means the same file system, which rename() needs to replace the target in one
  // step. g_mkstemp_full fills in the X's, so tmp then holds the real name.
  std::string tmp = std::string(folder) + "/." + base + ".XXXXXX";
  g_free(folder);
  g_free(base);
  const int fd = g_mkstemp_full(tmp.data(), O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return message(errno);
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in and the loop cannot spin.
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Data reaches the disk before the rename, and a failure here leaves an existing log at `path`
  // untouched.
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(tmp.c_str());
    return message(error);
  }
  return {};
}

}  // namespace velmora::serial
