// The simulated receiver's record as text: written and read back, and what
// is not a record.
#include <gtest/gtest.h>

#include "core/receiver_record.hpp"

namespace velmora::records {
namespace {

TEST(ReceiverRecord, RoundTripsAndRejectsIncompleteRecords) {
  ReceiverRecord r{"/dev/pts/3", "Simulated receiver", 42};
  auto parsed = parse_receiver_record(format_receiver_record(r));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->path, r.path);
  EXPECT_EQ(parsed->name, r.name);
  EXPECT_EQ(parsed->pid, r.pid);
  for (const char* bad : {"", "path=/dev/pts/3\n", "pid=4\n", "path=relative\npid=4\n", "path=/dev/pts/3\npid=4x\n",
                          "path=/dev/pts/3\npid=-2\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_receiver_record(bad));
  }
}

}  // namespace
}  // namespace velmora::records
