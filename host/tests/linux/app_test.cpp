// Start-up failures end the process with status 101 and their message on
// standard error, before any window exists. No display is needed: every path
// here ends before the event loop.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "linux/app.hpp"

namespace {

using velmora::gtk::StartOptions;

// Uses 7 MiB of stack off the main thread, says so, then fails: the assembly
// has room for a deep assembly (a smaller stack would crash, not exit 101).
std::optional<velmora::AppContext> use_stack_and_fail() {
  constexpr std::size_t kUse = 7u * 1024u * 1024u;
  volatile char deep[kUse];
  for (std::size_t i = 0; i < kUse; i += 4096) deep[i] = static_cast<char>(i);
  const bool main_thread = static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
  std::fprintf(stderr, "assembly %s the main thread used %zu bytes of stack\n",
               main_thread ? "on" : "off", kUse);
  return std::nullopt;
}

TEST(AppStartDeathTest, FailuresEndWithStatus101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row { const char* what; StartOptions options; bool no_display; const char* message; };
  StartOptions failing;
  failing.assemble = [] { return std::optional<velmora::AppContext>(); };
  StartOptions throwing;
  throwing.assemble = []() -> std::optional<velmora::AppContext> { throw std::runtime_error("x"); };
  StartOptions no_thread;
  no_thread.assembly_stack_size = std::size_t(1) << 50;  // no system gives a thread this stack
  StartOptions deep;
  deep.assemble = use_stack_and_fail;
  const Row rows[] = {
      {"assembly fails", failing, false,
       "^The generated application context failed during its creation\\.\n$"},
      {"assembly throws", throwing, false,
       "^The generated application context failed during its creation\\.\n$"},
      {"thread cannot start", no_thread, false, "^unable to create thread with 8MiB stack\n$"},
      {"assembly runs off the main thread with room for a deep assembly", deep, false,
       "^assembly off the main thread used 7340032 bytes of stack\n"},
      {"no display to build on", StartOptions{}, true,
       "^error while running the application: cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY "
       "is set\\. .*on a virtual X display: xvfb-run velmora-gps .*\n$"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EXIT(
        {
          if (row.no_display) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
          }
          velmora::gtk::start_host(row.options);
          std::exit(0);  // start-up went on: not expected in these cases
        },
        ::testing::ExitedWithCode(101), row.message);
  }
}

}  // namespace
