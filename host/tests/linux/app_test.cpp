// Start-up failures end the process with status 101 and their message on
// standard error, before any window exists. No display is needed: every path
// here ends before the event loop.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "linux/app.hpp"

namespace {

using velmora::gtk::StartOptions;

// Reports the thread it runs on, then fails.
std::optional<velmora::AppContext> describe_thread_and_fail() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  pthread_attr_t attr;
  std::size_t stack = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  std::fprintf(stderr, "assembly thread '%s' stack %zu\n", name, stack);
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
  StartOptions described;
  described.assemble = describe_thread_and_fail;
  const Row rows[] = {
      {"assembly fails", failing, false,
       "^The generated application context failed during its creation\\.\n$"},
      {"assembly throws", throwing, false,
       "^The generated application context failed during its creation\\.\n$"},
      {"thread cannot start", no_thread, false, "^unable to create thread with 8MiB stack\n$"},
      {"assembly runs on its own named thread with 8 MiB",
       described, false, "^assembly thread 'velmora-context' stack 8388608\n"},
      {"no display to build on", StartOptions{}, true,
       "^error while running the application: cannot open the display\n$"},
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
