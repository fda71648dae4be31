// The simulated receiver's multi-band output: well-formed NMEA 4.11 sentences,
// GSV series that a reader can follow per talker and signal ID, GSAs with
// their system ID that agree with the GSVs and the GGA, and a slow line that
// drops whole series.
#include <gtest/gtest.h>

#include <algorithm>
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

bool checksum_ok(const std::string& s) {
  std::size_t star = s.find('*');
  if (star == std::string::npos || star + 5 != s.size()) return false;
  unsigned char sum = 0;
  for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(s[i]);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum);
  return s.substr(star + 1, 2) == hex && s.substr(star + 3) == "\r\n";
}

// talker -> its system ID in GSA field 18 and its two signal IDs.
const std::map<std::string, std::pair<std::string, std::set<std::string>>> kExpected = {
    {"GP", {"1", {"1", "7"}}}, {"GL", {"2", {"1", "3"}}}, {"GA", {"3", {"7", "1"}}}, {"GB", {"4", {"1", "5"}}}};

struct Series {
  int total = 0;
  int messages = 0;
  int in_view = 0;
  bool in_order = true;
  std::map<int, int> cn0;  // number -> C/N0 (-1: empty)
};

// What a reader of one epoch sees: GSV series by talker and signal ID, used
// numbers by GSA system ID.
struct Epoch {
  std::map<std::pair<std::string, std::string>, Series> series;
  std::map<std::string, std::set<int>> used;
  int gga_in_use = -1;
};

Epoch read(const std::vector<std::string>& sentences) {
  Epoch e;
  for (const auto& s : sentences) {
    auto f = fields(s);
    std::string type = f[0].substr(2);
    if (type == "GGA") e.gga_in_use = std::stoi(f[7]);
    if (type == "GSA") {
      EXPECT_EQ(f.size(), 19u) << s;
      if (f.size() != 19) continue;
      auto& set = e.used[f[18]];
      for (int i = 3; i <= 14; ++i)
        if (!f[i].empty()) set.insert(std::stoi(f[i]));
    }
    if (type != "GSV") continue;
    EXPECT_EQ((f.size() - 4) % 4, 1u) << "groups then one signal-ID field: " << s;
    auto& series = e.series[{f[0].substr(0, 2), f.back()}];
    int number = std::stoi(f[2]);
    series.in_order = series.in_order && number == series.messages + 1;
    series.messages = number;
    series.total = std::stoi(f[1]);
    series.in_view = std::stoi(f[3]);
    for (std::size_t i = 4; i + 4 < f.size(); i += 4) {
      EXPECT_EQ(f[i].size(), 2u) << s;
      int id = std::stoi(f[i]);
      // GLONASS 65-96 as receivers send it; the others from 1 in their system.
      const std::string talker = f[0].substr(0, 2);
      const auto [low, high] = talker == "GL" ? std::pair{65, 96} : std::pair{1, talker == "GP" ? 32 : 36};
      EXPECT_TRUE(id >= low && id <= high) << s;
      series.cn0[id] = f[i + 3].empty() ? -1 : std::stoi(f[i + 3]);
    }
  }
  return e;
}

TEST(NmeaMultiband, EverySentenceIsWellFormedWithItsSignalAndSystemIds) {
  for (unsigned seed : {1u, 4u}) {
    Sky sky(seed);
    for (int t = 0; t < 900; t += 11) {
      auto epoch = sky.multiband_epoch(t, 1700000000 + t);
      ASSERT_GE(epoch.size(), 14u);
      EXPECT_EQ(epoch[0].substr(0, 6), "$GNGGA");
      EXPECT_EQ(epoch[1].substr(0, 6), "$GNRMC");
      std::vector<std::string> gsa_systems;
      for (const auto& s : epoch) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " t=" + std::to_string(t) + " " + s);
        EXPECT_TRUE(checksum_ok(s));
        EXPECT_LE(s.size(), 82u);  // NMEA 0183's longest sentence
        auto f = fields(s);
        if (f[0] == "GNGSA") gsa_systems.push_back(f.back());
        if (f[0].substr(2) == "GSV") {
          ASSERT_TRUE(kExpected.count(f[0].substr(0, 2)));
          EXPECT_TRUE(kExpected.at(f[0].substr(0, 2)).second.count(f.back()));
        }
      }
      EXPECT_EQ(gsa_systems, (std::vector<std::string>{"1", "2", "3", "4"}));
    }
  }
}

TEST(NmeaMultiband, SeriesAndUsedSetsHoldWhatAReaderExpects) {
  Sky sky(2);
  std::set<int> numbers_in_two_systems;
  double second_minus_first = 0;
  int pairs = 0;
  for (int t = 0; t < 600; t += 7) {
    SCOPED_TRACE("t=" + std::to_string(t));
    Epoch e = read(sky.multiband_epoch(t, 1700000000 + t));
    std::map<int, int> systems_per_number;
    int used_total = 0;
    for (const auto& [talker, expected] : kExpected) {
      SCOPED_TRACE(talker);
      const auto& ids = expected.second;
      std::string first_band = talker == "GA" ? "7" : "1";
      std::string second_band = *std::find_if(ids.begin(), ids.end(), [&](auto& id) { return id != first_band; });
      ASSERT_TRUE(e.series.count({talker, first_band}));
      ASSERT_TRUE(e.series.count({talker, second_band}));
      for (const auto& id : ids) {
        const Series& s = e.series[{talker, id}];
        EXPECT_TRUE(s.in_order) << "signal " << id;
        EXPECT_EQ(s.messages, s.total) << "signal " << id << ": every message of the series";
        EXPECT_EQ(static_cast<int>(s.cn0.size()), s.in_view) << "signal " << id;
      }
      const auto& first = e.series[{talker, first_band}].cn0;
      for (const auto& [id, cn0] : e.series[{talker, second_band}].cn0) {
        ASSERT_TRUE(first.count(id)) << "second band of a satellite not on the first: " << id;
        if (cn0 > 0 && first.at(id) > 0) {
          second_minus_first += cn0 - first.at(id);
          ++pairs;
        }
      }
      for (const auto& [id, cn0] : first) ++systems_per_number[id];
      // Used numbers are tracked satellites of that system.
      for (int id : e.used[expected.first]) {
        ASSERT_TRUE(first.count(id)) << "used but not in view: " << id;
        EXPECT_GT(first.at(id), 0) << "used but not tracked: " << id;
      }
      used_total += static_cast<int>(e.used[expected.first].size());
    }
    EXPECT_EQ(e.gga_in_use, used_total);
    for (const auto& [id, systems] : systems_per_number)
      if (systems > 1) numbers_in_two_systems.insert(id);
  }
  EXPECT_GE(numbers_in_two_systems.size(), 5u) << "the same numbers recur across GPS, Galileo and BeiDou";
  ASSERT_GT(pairs, 100);
  EXPECT_LT(second_minus_first / pairs, -1.0) << "the second band comes in weaker";
}

TEST(NmeaMultiband, AWholeEpochFitsFromTheSaidRateAndSlowerLinesDropWholeSeries) {
  const unsigned usual[] = {4800, 9600, 19200, 38400, 57600, 115200};
  auto budget = [](unsigned baud) { return static_cast<std::size_t>(baud / 10 * 9 / 10); };
  std::size_t largest = 0;
  // Weeks of passes: an hour of skies sped up 600 times.
  for (unsigned seed : {4u, 5u, 6u}) {
    Sky sky(seed, SkyOptions{false, 600.0});
    for (int t = 0; t < 3600; t += 5) {
      std::size_t size = 0;
      for (const auto& s : sky.multiband_epoch(t, 1700000000 + t)) size += s.size();
      largest = std::max(largest, size);
    }
  }
  unsigned lowest = 0;
  for (unsigned baud : usual)
    if (!lowest && largest <= budget(baud)) lowest = baud;
  EXPECT_EQ(lowest, kMultibandLowestBaud) << "largest epoch " << largest << " bytes";
  EXPECT_LE(largest, 1650u) << "as --help says";

  Sky sky(3);
  auto all = sky.multiband_epoch(120, 1700000120);
  EXPECT_EQ(fit_to_budget(all, budget(kMultibandLowestBaud)), all);
  int one_signal_kept = 0;  // talkers whose one series fit and the other did not
  for (unsigned baud : {4800u, 9600u}) {
    SCOPED_TRACE(baud);
    auto kept = fit_to_budget(all, budget(baud));
    ASSERT_LT(kept.size(), all.size());
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(kept[0], all[0]);
    EXPECT_EQ(kept[1], all[1]);
    Epoch e = read(kept);
    std::map<std::string, int> kept_series;
    for (const auto& [key, series] : e.series) {
      EXPECT_TRUE(series.in_order && series.messages == series.total) << key.first << " signal " << key.second;
      ++kept_series[key.first];
    }
    for (const auto& [talker, count] : kept_series) one_signal_kept += count == 1;
  }
  EXPECT_GT(one_signal_kept, 0) << "a series is dropped on its own, not with the talker's other signal";
}

}  // namespace
}  // namespace velmora::demo
