// The simulated receiver's output: well-formed sentences with correct
// checksums, a sky that changes, and a slow line that drops whole groups.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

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

// Satellites and their signals as GSV sentences list them: id -> (elevation,
// azimuth, C/N0 or -1 when not tracked).
std::map<std::string, std::tuple<int, int, int>> sky_at(const Sky& sky, double t) {
  std::map<std::string, std::tuple<int, int, int>> out;
  for (const auto& s : sky.epoch(t, 1700000000)) {
    if (s.compare(3, 3, "GSV") != 0) continue;
    auto f = fields(s);
    for (std::size_t i = 4; i + 3 < f.size(); i += 4)
      out[f[i]] = {std::stoi(f[i + 1]), std::stoi(f[i + 2]), f[i + 3].empty() ? -1 : std::stoi(f[i + 3])};
  }
  return out;
}

TEST(NmeaSky, SatellitesComeAndGoAtTheSkysPaceAndEveryBarMoves) {
  Sky sky(1);
  std::set<std::string> came, went;
  int steepest_second = 0, steepest_minute = 0, tracked_pairs = 0, unchanged = 0;
  auto minute_ago = sky_at(sky, 0);
  // Six hours, a minute apart, and each minute's next second.
  for (int t = 60; t <= 6 * 3600; t += 60) {
    auto now = sky_at(sky, t), next = sky_at(sky, t + 1);
    for (const auto& [id, sat] : now) {
      if (!minute_ago.count(id)) came.insert(id);
      else steepest_minute = std::max(steepest_minute, std::abs(std::get<0>(sat) - std::get<0>(minute_ago[id])));
      if (!next.count(id)) continue;
      steepest_second = std::max(steepest_second, std::abs(std::get<0>(sat) - std::get<0>(next[id])));
      if (std::get<2>(sat) >= 0 && std::get<2>(next[id]) >= 0) {
        ++tracked_pairs;
        unchanged += std::get<2>(sat) == std::get<2>(next[id]);
      }
    }
    for (const auto& [id, sat] : minute_ago)
      if (!now.count(id)) went.insert(id);
    minute_ago = std::move(now);
  }
  // Hours of sky: satellites rise and set, but a minute moves none by more
  // than a degree or so.
  EXPECT_GE(came.size(), 3u);
  EXPECT_GE(went.size(), 3u);
  EXPECT_LE(steepest_second, 1) << "degrees in a second";
  EXPECT_LE(steepest_minute, 2) << "degrees in a minute";
  EXPECT_GT(steepest_minute, 0);
  ASSERT_GT(tracked_pairs, 5000);
  EXPECT_EQ(unchanged, 0) << "every tracked satellite's C/N0 changes from one second to the next";
}

TEST(NmeaSky, AFasterSkyIsTheSameSkySooner) {
  Sky real(4), fast(4, SkyOptions{false, 60.0});
  bool moved = false;
  for (double minutes : {0.0, 1.0, 7.0, 45.0}) {
    SCOPED_TRACE(minutes);
    auto soon = sky_at(fast, minutes * 60), later = sky_at(real, minutes * 3600);
    ASSERT_EQ(soon.size(), later.size());
    for (const auto& [id, sat] : soon) {
      ASSERT_TRUE(later.count(id)) << id;
      EXPECT_EQ(std::get<0>(sat), std::get<0>(later[id])) << id;  // elevation
      EXPECT_EQ(std::get<1>(sat), std::get<1>(later[id])) << id;  // azimuth
    }
    moved = moved || soon != sky_at(fast, 0);
  }
  EXPECT_TRUE(moved);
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
