// Save Report's five files, written side by side into the folder the user
// chose, and the recording that Analyse Recording reads in parts.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux/serial/service.hpp"

namespace velmora::serial {

Result<std::vector<std::string>> write_site_report(const std::string& folder, const std::string& stem,
                                                   const std::vector<SiteReportFile>& files) {
  if (auto names = check_site_report_names(folder, stem, files, "/"); !names) return names.error();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Error{"OperationError", "Could not open the folder " + folder + ": " + std::strerror(errno)};
  std::vector<std::string> written;
  for (const auto& file : files) {
    const std::string name = stem + file.suffix;
    // Never through a link planted in the folder: the name itself is opened.
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) != 0) error = errno;
      else if (!S_ISREG(st.st_mode)) error = EINVAL;
      std::size_t done = 0;
      while (error == 0 && done < file.text.size()) {
        const ssize_t n = ::write(fd, file.text.data() + done, file.text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : EIO;
        else done += static_cast<std::size_t>(n);
      }
      if (::close(fd) != 0 && error == 0) error = errno;
    }
    if (error != 0) {
      ::close(dir);
      return site_report_write_failure(
          name, error == ELOOP ? std::string("it is a link, which is not followed") : std::strerror(error), folder,
          !written.empty());
    }
    written.push_back(name);
  }
  ::close(dir);
  return written;
}

}  // namespace velmora::serial
