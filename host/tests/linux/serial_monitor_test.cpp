// Hotplug plumbing: changes in the simulated receivers' record folder reach
// the listeners through inotify, bursts of events make one pass, and nothing
// is watched once the last listener is gone. (udev may not run where the tests
// do; its events take the same path as changed().)
#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "linux/serial/port_monitor.hpp"
#include "records/receiver_folder.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/temp_folder.hpp"

namespace fs = std::filesystem;

namespace velmora::serial {
namespace {

using records::receiver_record_file;
using records::write_receiver_record;

using harness::pump_until;

// Lets whatever is pending run (a settle, not a speed check).
void settle() { pump_until([] { return false; }, std::chrono::milliseconds(300)); }

TEST(PortMonitor, RecordChangesReachListenersWhileSubscribed) {
  const harness::TempFolder temp("velmora-monitor");
  ASSERT_TRUE(temp.ok());
  const std::string folder = temp.string();
  PortMonitor monitor(folder);
  EXPECT_FALSE(monitor.watching());

  int passes = 0;
  auto subscription = monitor.subscribe([&] { ++passes; });
  EXPECT_TRUE(monitor.watching());
  settle();
  EXPECT_EQ(passes, 0) << "a pass without any change";

  // A receiver starts: its record appears (written and renamed into place).
  ASSERT_TRUE(write_receiver_record(folder, {"/dev/pts/7", "Simulated receiver", 4242}));
  ASSERT_TRUE(pump_until([&] { return passes > 0; })) << "record creation not seen";
  settle();
  // It stops: its record goes.
  const int before_removal = passes;
  fs::remove(receiver_record_file(folder, 4242));
  ASSERT_TRUE(pump_until([&] { return passes > before_removal; })) << "record removal not seen";

  // A burst of events (a USB adapter brings several) makes one pass.
  settle();
  const int before_burst = passes;
  for (int i = 0; i < 5; ++i) monitor.changed();
  settle();
  EXPECT_EQ(passes, before_burst + 1);

  // The last listener gone: nothing is watched, nothing runs.
  subscription.reset();
  EXPECT_FALSE(monitor.watching());
  const int after = passes;
  ASSERT_TRUE(write_receiver_record(folder, {"/dev/pts/8", "Simulated receiver", 4343}));
  monitor.changed();
  settle();
  EXPECT_EQ(passes, after);
}

}  // namespace
}  // namespace velmora::serial
