// The device paths the chooser offers again: what is read back is checked,
// the list stays short, newest first.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "linux/serial/recent_devices.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmora::serial {
namespace {

// Each row pairs the file's text with the list expected from it: a bad line is dropped alone and
// its neighbours are kept. The "too long" path is kMaxRecentDevicePath + 1 characters with its
// slash, and the line after it counts although no newline ends it. Of seven good paths the first
// five stay.
TEST(RecentDevices, OnlyAbsolutePathsWithoutControlCharactersAreRead) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> paths;
  } rows[] = {
      {"empty", "", {}},
      {"two, CR LF too", "/dev/rfcomm0\r\n/dev/ttyAMA0\n", {"/dev/rfcomm0", "/dev/ttyAMA0"}},
      {"relative and blank lines", "ttyS0\n\n/dev/pts/4\n", {"/dev/pts/4"}},
      {"a control character", std::string("/dev/tty\x1b[2J\n/dev/ttyS1\n"), {"/dev/ttyS1"}},
      {"twice", "/dev/ttyS1\n/dev/ttyS1\n", {"/dev/ttyS1"}},
      {"too long", "/" + std::string(kMaxRecentDevicePath, 'x') + "\n/dev/ttyS2", {"/dev/ttyS2"}},
      {"more than the list holds", "/a\n/b\n/c\n/d\n/e\n/f\n/g\n", {"/a", "/b", "/c", "/d", "/e"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_recent_devices(row.text), row.paths);
  }
}

TEST(RecentDevices, RememberPutsTheNewestFirstAndKeepsAFew) {
  const harness::TempFolder folder{"velmora-recent"};
  const std::string file = folder.string() + "/" + kRecentDevicesFile;
  // The file does not exist yet, which reads as an empty list.
  EXPECT_TRUE(load_recent_devices(file).empty());
  for (const char* path : {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3", "/dev/ttyS4", "/dev/ttyS5"})
    ASSERT_TRUE(remember_device(file, path));
  // After six calls the list is S5, S4, S3, S2, S1, with S0 pushed out. Remembering S3 again moves
  // it to the front instead of adding a second entry, so the other four keep their order.
  ASSERT_TRUE(remember_device(file, "/dev/ttyS3"));
  EXPECT_EQ(load_recent_devices(file),
            (std::vector<std::string>{"/dev/ttyS3", "/dev/ttyS5", "/dev/ttyS4", "/dev/ttyS2", "/dev/ttyS1"}));
  // A refused path returns false and leaves the stored list at its full length.
  EXPECT_FALSE(remember_device(file, "relative/path"));
  EXPECT_EQ(load_recent_devices(file).size(), kMaxRecentDevices);
}

TEST(RecentDevices, AnythingButASmallRegularFileReadsAsNothing) {
  const harness::TempFolder folder{"velmora-recent"};
  const std::string big = folder.string() + "/big";
  std::ofstream(big) << std::string(64 * 1024, '/');
  const std::string link = folder.string() + "/link";
  // The target holds a valid path, so an empty result can only mean that the link itself was not
  // followed.
  std::ofstream(folder.string() + "/target") << "/dev/ttyS0\n";
  std::filesystem::create_symlink(folder.string() + "/target", link);
  // /dev/zero has no end, so a reader that waits for end of file would never come back from it.
  for (const std::string& file : {big, link, folder.string(), std::string("/dev/zero")}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(load_recent_devices(file).empty());
  }
}

}  // namespace
}  // namespace velmora::serial
