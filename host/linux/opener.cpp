#include "linux/opener.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <gio/gio.h>

#include <system_error>

extern char** environ;

namespace velmora::links {

namespace {

Error os_error(const std::string& message, int code) {
  return {"OperationError", message + " (os error " + std::to_string(code) + ")"};
}

// Owns the posix_spawn attribute and file-action records.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    // The program gets no input from us and none of our descriptors.
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    // Worker threads may block signals; the program starts with none blocked,
    // default dispositions, and in a session of its own.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                         POSIX_SPAWN_SETSID);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

Result<void> run_program(const std::string& program, const std::string& url) {
  std::string arg0 = program, arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  SpawnSetup setup;
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv, environ);
  if (rc != 0) return os_error(std::system_category().message(rc), rc);
  // The event loop collects the program's exit status whenever it ends.
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return {};
}

Result<void> run_default_handler(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  return os_error(error ? error->message : "Unknown error", error ? error->code : 0);
}

}  // namespace

Result<void> open_url(const std::string& url, const std::optional<std::string>& program) {
  // An argument ends at its first NUL: rather than hand over a shorter URL
  // than the one that was checked, refuse it.
  if (url.find('\0') != std::string::npos ||
      (program && program->find('\0') != std::string::npos)) {
    return os_error(std::system_category().message(EINVAL), EINVAL);
  }
  if (program) return run_program(*program, url);
  return run_default_handler(url);
}

}  // namespace velmora::links
