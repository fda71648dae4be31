// The simulated receiver's output: well-formed sentences with correct
// checksums, a sky that changes, and a slow line that drops whole groups.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "binary_frames.hpp"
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
  Sky real(4), fast(4, SkyOptions{false, 60.0, {}, 0});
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

// Every signal GSV lists, single-band or multi-band: "talker/signal/id" ->
// (azimuth, C/N0 or -1 when not tracked).
std::map<std::string, std::pair<int, int>> signals_of(const std::vector<std::string>& epoch) {
  std::map<std::string, std::pair<int, int>> out;
  for (const auto& s : epoch) {
    if (s.compare(3, 3, "GSV") != 0) continue;
    auto f = fields(s);
    const bool signal_id = (f.size() - 4) % 4 == 1;
    const std::string band = signal_id ? f.back() : "";
    for (std::size_t i = 4; i + 3 < f.size(); i += 4)
      out[s.substr(1, 2) + "/" + band + "/" + f[i]] = {std::stoi(f[i + 2]), f[i + 3].empty() ? -1 : std::stoi(f[i + 3])};
  }
  return out;
}

TEST(NmeaSky, AMaskHidesItsSectorAndAnOffsetMovesEveryCn0) {
  SkyOptions masked;
  masked.masks.push_back(SkyMask{0, 180, 90});
  const Sky plain_sky(6), masked_sky(6, masked);
  const int offsets[] = {-15, -40, 20};
  std::vector<Sky> offset_skies;
  for (int db : offsets) {
    SkyOptions o;
    o.cn0_offset_db = db;
    offset_skies.emplace_back(6, o);
  }
  int hidden = 0, shown = 0, lowered = 0, at_zero = 0;
  for (bool multiband : {false, true}) {
    auto epoch = [&](const Sky& sky, int t) {
      return multiband ? sky.multiband_epoch(t, 1700000000 + t) : sky.epoch(t, 1700000000 + t);
    };
    for (int t = 0; t < 4 * 3600; t += 600) {
      SCOPED_TRACE(std::to_string(t) + (multiband ? " multi-band" : ""));
      const auto plain = signals_of(epoch(plain_sky, t));
      const auto behind = signals_of(epoch(masked_sky, t));
      ASSERT_EQ(behind.size(), plain.size());
      for (const auto& [id, sat] : plain) {
        const auto [azimuth, cn0] = sat;
        SCOPED_TRACE(id + " at " + std::to_string(azimuth));
        if (azimuth <= 180) {
          EXPECT_EQ(behind.at(id).second, -1);
          hidden += cn0 >= 0;
        } else {
          EXPECT_EQ(behind.at(id).second, cn0);
          shown += cn0 >= 0;
        }
      }
      for (std::size_t k = 0; k < offset_skies.size(); ++k) {
        const auto moved = signals_of(epoch(offset_skies[k], t));
        ASSERT_EQ(moved.size(), plain.size());
        for (const auto& [id, sat] : plain) {
          const int cn0 = sat.second;
          EXPECT_EQ(moved.at(id).second, cn0 < 0 ? -1 : std::max(0, cn0 + offsets[k])) << id << " " << offsets[k];
          lowered += offsets[k] < 0 && cn0 + offsets[k] > 0;
          at_zero += cn0 >= 0 && cn0 + offsets[k] <= 0;
        }
      }
    }
  }
  EXPECT_GT(hidden, 20);
  EXPECT_GT(shown, 20);
  EXPECT_GT(lowered, 100);
  EXPECT_GT(at_zero, 0);  // weak signals stop at 0 dB-Hz
  // NAV-SAT reports the masked satellites untracked too.
  const auto sentences = masked_sky.epoch(0, 1700000000);
  const std::string frame = ubx_nav_sat(sentences, 1700000000);
  const std::size_t count = static_cast<unsigned char>(frame[6 + 5]);
  ASSERT_GT(count, 0u);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 8 + 12 * i;
    const int azimuth = static_cast<unsigned char>(frame[at + 4]) | static_cast<unsigned char>(frame[at + 5]) << 8;
    if (azimuth <= 180) {
      EXPECT_EQ(frame[at + 2], 0) << "azimuth " << azimuth;
    }
  }
}

TEST(NmeaSky, SkyMasksReadAzimuthSectorsAndElevations) {
  const auto mask = parse_sky_mask("300-60:20");
  ASSERT_TRUE(mask);
  EXPECT_TRUE(mask->hides(350, 19));
  EXPECT_TRUE(mask->hides(30, 0));
  EXPECT_TRUE(mask->hides(60, 10));
  EXPECT_FALSE(mask->hides(350, 20));  // above the obstruction
  EXPECT_FALSE(mask->hides(100, 5));   // outside the sector
  const auto plain = parse_sky_mask("0-180:90");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->hides(180, 89));
  EXPECT_FALSE(plain->hides(181, 0));
  for (const char* bad : {"", "0-180", "0-180:", "-5-10:3", "0-400:10", "0-180:91", "a-b:c", "0-180:10x", "10:20-30"})
    EXPECT_FALSE(parse_sky_mask(bad)) << bad;
}

TEST(NmeaSky, ASearchingReceiverHasNoFixAndTheTimeGoesOn) {
  Sky sky(2);
  const auto tracking = sky.epoch(30, 1700000000, 40);
  EXPECT_EQ(fields(tracking[0])[1].substr(6), ".40");
  EXPECT_EQ(fields(tracking[0])[6], "1");

  sky.set_search(Search::known_sky);
  const auto warm = sky.epoch(30, 1700000000, 40);
  const auto gga = fields(warm[0]), rmc = fields(warm[1]);
  EXPECT_EQ(gga[1], fields(tracking[0])[1]);
  EXPECT_EQ(gga[6], "0");
  EXPECT_EQ(gga[2] + gga[3] + gga[4] + gga[5], "");
  EXPECT_EQ(rmc[2], "V");
  EXPECT_EQ(rmc[3] + rmc[5], "");
  const auto seen = signals_of(warm);
  EXPECT_EQ(seen.size(), signals_of(tracking).size());
  for (const auto& [id, sat] : seen) EXPECT_EQ(sat.second, -1) << id;
  for (const auto& s : warm)
    if (s.compare(3, 3, "GSA") == 0) {
      EXPECT_EQ(fields(s)[2], "1") << s;
    }

  sky.set_search(Search::blank_sky);
  const auto cold = sky.epoch(30, 1700000000, 40);
  EXPECT_TRUE(signals_of(cold).empty());
  EXPECT_EQ(fields(cold[0])[6], "0");

  sky.set_search(Search::done);
  EXPECT_EQ(sky.epoch(30, 1700000000, 40), tracking);
}

}  // namespace
}  // namespace velmora::demo
