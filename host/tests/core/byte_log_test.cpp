// The bytes kept for Save Log: arrival order, the bound, and the file name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/byte_log.hpp"

namespace velmora {
namespace {

std::string kept(const ByteLog& log) {
  // One copy is held in a local because begin() and end() must belong to the same container; two
  // calls to copy() could pair iterators of different ones.
  auto bytes = log.copy();
  return std::string(bytes.begin(), bytes.end());
}

void add(ByteLog& log, const std::string& text) {
  // The length goes along with the pointer, so a zero byte in the text is appended like the others
  // instead of ending it.
  log.append(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(ByteLog, KeepsTheNewestBytesUpToItsLimitInOrder) {
  // A limit of 10 bytes in blocks of 4, so drops cut through blocks.
  struct Row {
    const char* name;
    std::vector<std::string> appends;
    std::string kept;
    // Bytes lost from the front. Five pieces of three make 15, so a limit of 10 drops "abcde",
    // which is 5. "xy" and a run of 16 make 18, so 8 go: "xy" and "012345".
    std::uint64_t dropped;
  } rows[] = {
      {"nothing", {}, "", 0},
      {"under the limit", {"$GP", "GGA"}, "$GPGGA", 0},
      {"exactly the limit", {"0123456789"}, "0123456789", 0},
      {"one past the limit", {"0123456789", "A"}, "123456789A", 1},
      {"small pieces past it", {"abc", "def", "ghi", "jkl", "mno"}, "fghijklmno", 5},
      {"one run longer than the limit", {"xy", "0123456789ABCDEF"}, "6789ABCDEF", 8},
      {"bytes of every value", {std::string("\0\xFF\r\n", 4)}, std::string("\0\xFF\r\n", 4), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ByteLog log(10, 4);
    for (const auto& a : row.appends) add(log, a);
    EXPECT_EQ(kept(log), row.kept);
    EXPECT_EQ(log.size(), row.kept.size());
    EXPECT_EQ(log.dropped(), row.dropped);
  }
}

TEST(ByteLog, ClearStartsAfresh) {
  ByteLog log(10, 4);
  // Thirteen bytes against a limit of 10 leave 3 dropped, so clear() has both bytes and a count to
  // reset.
  add(log, "0123456789ABC");
  log.clear();
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(log.dropped(), 0u);
  add(log, "new");
  EXPECT_EQ(kept(log), "new");
}

TEST(ByteLog, DefaultLimitIs64MiB) {
  ByteLog log;
  EXPECT_EQ(log.limit(), 64u * 1024 * 1024);
  std::string mib(1024 * 1024, 'x');
  // Sixty-four appends of 1 MiB fill the limit exactly, so the single byte after them is the first
  // to push one out.
  for (int i = 0; i < 64; ++i) add(log, mib);
  EXPECT_EQ(log.dropped(), 0u);
  add(log, "$");
  EXPECT_EQ(log.dropped(), 1u);
  EXPECT_EQ(log.size(), 64u * 1024 * 1024);
  EXPECT_EQ(log.copy().back(), '$');
}

TEST(ByteLog, DefaultNameCarriesDateAndTime) {
  std::tm when{};
  // std::tm counts years from 1900 and months from 0, so 126 and 0 mean January 2026.
  when.tm_year = 2026 - 1900;
  when.tm_mon = 0;
  when.tm_mday = 5;
  when.tm_hour = 9;
  when.tm_min = 3;
  when.tm_sec = 7;
  EXPECT_EQ(default_log_name(when), "velmora-20260105-090307.nmea");
}

}  // namespace
}  // namespace velmora
