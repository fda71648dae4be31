// The simulated receiver's output: well-formed sentences with correct
// checksums, a sky that changes, and a slow line that drops whole groups.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "nmea_sky.hpp"

namespace velmora::demo {
namespace {

std::vector<std::string> fields(const std::string& s) {
  std::string body = s.substr(1, s.find('*') - 1);
  std::vector<std::string> out;
  std::stringstream in(body);
  std::string f;
  while (std::getline(in, f, ',')) out.push_back(f);
  if (!body.empty() && body.back() == ',') out.push_back("");
  return out;
}

TEST(NmeaSky, EverySentenceIsWellFormed) {
  Sky sky(7);
  for (int t = 0; t < 900; t += 13) {
    for (const auto& s : sky.epoch(t, 1700000000 + t)) {
      SCOPED_TRACE("t=" + std::to_string(t) + " " + s);
      ASSERT_GE(s.size(), 12u);
      EXPECT_EQ(s.front(), '$');
      EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
      EXPECT_LE(s.size(), 82u);  // NMEA 0183's longest sentence
      std::size_t star = s.find('*');
      ASSERT_EQ(star, s.size() - 5);
      unsigned char sum = 0;
      for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(s[i]);
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", sum);
      EXPECT_EQ(s.substr(star + 1, 2), hex);
    }
  }
}

TEST(NmeaSky, EpochCarriesAllConstellationsAndConsistentGsv) {
  Sky sky(3);
  auto epoch = sky.epoch(42, 1700000000);
  ASSERT_GE(epoch.size(), 10u);
  EXPECT_EQ(epoch[0].substr(0, 6), "$GNGGA");
  EXPECT_EQ(epoch[1].substr(0, 6), "$GNRMC");
  std::map<std::string, int> in_view, listed;
  for (const auto& s : epoch) {
    std::string type = s.substr(1, 5);
    if (type.substr(2) != "GSV") continue;
    auto f = fields(s);
    in_view[type] = std::stoi(f[3]);
    listed[type] += static_cast<int>((f.size() - 4) / 4);
    EXPECT_EQ((f.size() - 4) % 4, 0u) << s;
  }
  for (const char* talker : {"GPGSV", "GLGSV", "GAGSV", "GBGSV"}) {
    SCOPED_TRACE(talker);
    ASSERT_TRUE(in_view.count(talker));
    EXPECT_EQ(listed[talker], in_view[talker]);
  }
  auto gga = fields(epoch[0]);
  EXPECT_EQ(gga[6], "1");  // a fix
  EXPECT_GE(std::stoi(gga[7]), 4);
}

TEST(NmeaSky, SatellitesComeAndGoAndSignalsRiseAndFall) {
  Sky sky(1);
  auto snapshot = [&](double t) {
    std::map<std::string, int> cn0;  // id -> C/N0 (-1 when not tracked)
    for (const auto& s : sky.epoch(t, 1700000000)) {
      if (s.compare(3, 3, "GSV") != 0) continue;
      auto f = fields(s);
      for (std::size_t i = 4; i + 3 < f.size(); i += 4)
        cn0[f[i]] = f[i + 3].empty() ? -1 : std::stoi(f[i + 3]);
    }
    return cn0;
  };
  auto first = snapshot(0);
  std::set<std::string> seen_rise, seen_fall, came, went;
  auto previous = first;
  for (int t = 1; t <= 300; ++t) {
    auto now = snapshot(t);
    for (const auto& [id, v] : now) {
      if (!previous.count(id)) came.insert(id);
      else if (v >= 0 && previous[id] >= 0 && v > previous[id]) seen_rise.insert(id);
      else if (v >= 0 && previous[id] >= 0 && v < previous[id]) seen_fall.insert(id);
    }
    for (const auto& [id, v] : previous)
      if (!now.count(id)) went.insert(id);
    previous = now;
  }
  EXPECT_FALSE(came.empty());
  EXPECT_FALSE(went.empty());
  EXPECT_FALSE(seen_rise.empty());
  EXPECT_FALSE(seen_fall.empty());
}

TEST(NmeaSky, SlowLinesDropWholeGroupsNeverTheFix) {
  Sky sky(5);
  auto all = sky.epoch(10, 1700000000);
  std::size_t total = 0;
  for (const auto& s : all) total += s.size();
  for (unsigned baud : {4800u, 9600u, 38400u, 115200u}) {
    SCOPED_TRACE(baud);
    std::size_t budget = baud / 10 * 9 / 10;
    auto kept = fit_to_budget(all, budget);
    std::size_t size = 0;
    for (const auto& s : kept) size += s.size();
    EXPECT_LE(size, budget);
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(kept[0], all[0]);
    EXPECT_EQ(kept[1], all[1]);
    if (total <= budget) {
      EXPECT_EQ(kept, all);
    }
    // A GSV series is whole: message numbers run 1..total.
    std::map<std::string, std::pair<int, int>> series;  // talker -> (count seen, total)
    for (const auto& s : kept) {
      if (s.compare(3, 3, "GSV") != 0) continue;
      auto f = fields(s);
      auto& entry = series[s.substr(1, 2)];
      entry.first += 1;
      entry.second = std::stoi(f[1]);
    }
    for (const auto& [talker, counts] : series) EXPECT_EQ(counts.first, counts.second) << talker;
  }
}

TEST(NmeaSky, GarbageKeepsLineBreaksAndLooksLikeAWrongRate) {
  std::string in = "$GNGGA,1,2,3*00\r\n$GNRMC,4,5*11\r\n";
  unsigned state = 9;
  std::string out = garble(in, &state);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_EQ(out.find("GNGGA"), std::string::npos);
  int high = 0;
  for (unsigned char c : out) high += c >= 0x80;
  EXPECT_GT(high, static_cast<int>(out.size()) / 2);
}

}  // namespace
}  // namespace velmora::demo
