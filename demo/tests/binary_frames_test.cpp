// The simulated receiver's binary frames: every UBX and RTCM 3 frame it sends
// carries the check a receiver would compute (worked out here on its own, not
// with the receiver's code), sits whole between the sentences, and says what
// the sentences of the same second say.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "binary_frames.hpp"
#include "nmea_sky.hpp"

namespace velmora::demo {
namespace {

constexpr std::time_t kUtc = 1700000000;  // a multiple of five: 1005 goes out

std::vector<int> bits_of(const std::string& bytes) {
  std::vector<int> bits;
  for (unsigned char c : bytes)
    for (int i = 7; i >= 0; --i) bits.push_back((c >> i) & 1);
  return bits;
}

// CRC-24Q as the remainder of a long division: the message followed by 24
// zero bits, divided by x^24 + x^23 + x^18 + x^17 + x^14 + x^11 + x^10 + x^7
// + x^6 + x^5 + x^4 + x^3 + x + 1.
std::uint32_t crc24q_by_division(const std::string& bytes) {
  const std::vector<int> poly = bits_of(std::string("\x01\x86\x4C\xFB", 4));  // 25 significant bits
  std::vector<int> rest = bits_of(bytes);
  rest.insert(rest.end(), 24, 0);
  const std::size_t lead = 7;  // the divisor's bits start at poly[7]
  for (std::size_t i = 0; i + 24 < rest.size(); ++i) {
    if (!rest[i]) continue;
    for (std::size_t k = 0; k < 25; ++k) rest[i + k] ^= poly[lead + k];
  }
  std::uint32_t crc = 0;
  for (std::size_t i = rest.size() - 24; i < rest.size(); ++i) crc = (crc << 1) | static_cast<std::uint32_t>(rest[i]);
  return crc;
}

std::uint64_t field(const std::string& bytes, std::size_t from_bit, int width) {
  auto bits = bits_of(bytes);
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 1) | static_cast<std::uint64_t>(bits[from_bit + i]);
  return v;
}

std::int64_t signed_field(const std::string& bytes, std::size_t from_bit, int width) {
  std::uint64_t v = field(bytes, from_bit, width);
  return (v >> (width - 1)) ? static_cast<std::int64_t>(v) - (std::int64_t{1} << width) : static_cast<std::int64_t>(v);
}

std::uint32_t le(const std::string& bytes, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

struct Frame {
  std::string name;     // "UBX 01 07", "RTCM 1077"
  std::string payload;
};

// Splits a stream into sentences and frames, checking each frame's check;
// anything else fails the test.
void split(const std::string& stream, std::vector<std::string>* sentences, std::vector<Frame>* frames) {
  std::size_t at = 0;
  while (at < stream.size()) {
    const unsigned char c = static_cast<unsigned char>(stream[at]);
    if (c == '$') {
      std::size_t end = stream.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << "a cut sentence at " << at;
      sentences->push_back(stream.substr(at, end + 2 - at));
      at = end + 2;
    } else if (c == 0xB5) {
      ASSERT_LE(at + 8, stream.size());
      ASSERT_EQ(static_cast<unsigned char>(stream[at + 1]), 0x62);
      std::size_t length = le(stream, at + 4, 2);
      ASSERT_LE(at + 8 + length, stream.size());
      unsigned a = 0, b = 0;
      for (std::size_t i = at + 2; i < at + 6 + length; ++i) {
        a = (a + static_cast<unsigned char>(stream[i])) % 256;
        b = (b + a) % 256;
      }
      EXPECT_EQ(static_cast<unsigned char>(stream[at + 6 + length]), a) << "CK_A of the frame at " << at;
      EXPECT_EQ(static_cast<unsigned char>(stream[at + 7 + length]), b) << "CK_B of the frame at " << at;
      char name[16];
      std::snprintf(name, sizeof name, "UBX %02X %02X", static_cast<unsigned char>(stream[at + 2]),
                    static_cast<unsigned char>(stream[at + 3]));
      frames->push_back({name, stream.substr(at + 6, length)});
      at += 8 + length;
    } else if (c == 0xD3) {
      ASSERT_LE(at + 6, stream.size());
      ASSERT_EQ(static_cast<unsigned char>(stream[at + 1]) & 0xFC, 0) << "reserved bits";
      std::size_t length = field(stream.substr(at + 1, 2), 6, 10);
      ASSERT_LE(at + 6 + length, stream.size());
      std::uint32_t crc = crc24q_by_division(stream.substr(at, 3 + length));
      EXPECT_EQ(field(stream.substr(at + 3 + length, 3), 0, 24), crc) << "CRC-24Q of the frame at " << at;
      std::string payload = stream.substr(at + 3, length);
      frames->push_back({"RTCM " + std::to_string(length >= 2 ? field(payload, 0, 12) : 0), payload});
      at += 6 + length;
    } else {
      FAIL() << "byte " << int(c) << " at " << at << " is neither a sentence nor a frame";
    }
  }
}

TEST(BinaryFrames, ChecksMatchAnIndependentComputation) {
  // The empty RTCM 3 frame is a well-known keep-alive: D3 00 00 47 EA 4B.
  EXPECT_EQ(crc24q_by_division(std::string("\xD3\x00\x00", 3)), 0x47EA4Bu);
  EXPECT_EQ(rtcm3_frame(""), std::string("\xD3\x00\x00\x47\xEA\x4B", 6));
  // A UBX poll of MON-VER, as found in every receiver's manual.
  EXPECT_EQ(ubx_frame(0x0A, 0x04, ""), std::string("\xB5\x62\x0A\x04\x00\x00\x0E\x34", 8));
}

TEST(BinaryFrames, EverySecondOfEveryOutputIsSentencesAndGoodFrames) {
  Sky sky(3);
  struct Row {
    const char* name;
    BinaryOutput output;
    unsigned baud;
    bool strip;
  } rows[] = {
      {"ubx", {true, false, false}, 115200, false},
      {"ubx-only", {false, true, false}, 115200, false},
      {"rtcm", {false, false, true}, 115200, false},
      {"ubx rtcm 9600", {true, false, true}, 9600, false},
      {"ubx rtcm no newlines", {true, false, true}, 115200, true},
  };
  for (const auto& row : rows) {
    std::map<std::string, int> seen;
    for (int t = 0; t < 300; t += 7) {
      SCOPED_TRACE(std::string(row.name) + " t=" + std::to_string(t));
      auto all = sky.epoch(t, kUtc + t);
      std::string bytes = epoch_with_frames(all, row.output, t, kUtc + t, row.baud / 10 * 9 / 10, row.strip);
      if (row.strip) {
        // Sentences without their line ends: take them out before splitting.
        for (auto s : all) {
          std::string bare = s.substr(0, s.size() - 2);
          std::size_t at = bytes.find(bare);
          if (at != std::string::npos) bytes.replace(at, bare.size(), s);
        }
      }
      std::vector<std::string> sentences;
      std::vector<Frame> frames;
      split(bytes, &sentences, &frames);
      if (HasFatalFailure()) return;
      for (const auto& f : frames) ++seen[f.name];
      if (row.output.ubx_only) EXPECT_TRUE(sentences.empty());
      else EXPECT_GE(sentences.size(), 2u);
      if (row.baud == 115200) {
        EXPECT_EQ(sentences.size(), row.output.ubx_only ? std::size_t{0} : all.size());
      }
      EXPECT_LE(bytes.size(), row.baud / 10) << "fits the line";
    }
    const int seconds = 43;
    bool ubx = row.output.ubx || row.output.ubx_only;
    SCOPED_TRACE(row.name);
    EXPECT_EQ(seen["UBX 01 07"], ubx ? seconds : 0);
    if (row.baud == 115200) {
      for (const char* every_second : {"UBX 01 35", "UBX 01 43", "UBX 01 04", "UBX 01 03"})
        EXPECT_EQ(seen[every_second], ubx ? seconds : 0) << every_second;
      EXPECT_EQ(seen["UBX 0A 38"], ubx ? 9 : 0);  // MON-RF every fifth second: t = 0, 35, ... 280
      EXPECT_EQ(seen["UBX 0A 04"], ubx ? 2 : 0);  // MON-VER at the start and every 30 s: t = 0, 210
      for (const char* msm : {"RTCM 1087", "RTCM 1097", "RTCM 1127"})
        EXPECT_EQ(seen[msm], row.output.rtcm ? seconds : 0) << msm;
      EXPECT_EQ(seen["RTCM 1033"], row.output.rtcm ? 9 : 0);
    }
    EXPECT_EQ(seen["RTCM 1077"], row.output.rtcm ? seconds : 0);
    EXPECT_EQ(seen["RTCM 1005"], row.output.rtcm ? 9 : 0);  // t = 0, 35, 70, ... 280
  }
}

TEST(BinaryFrames, FramesSayWhatTheSentencesSay) {
  Sky sky(5);
  const std::time_t utc = kUtc + 40;
  auto all = sky.epoch(40, utc);
  std::vector<std::string> sentences;
  std::vector<Frame> frames;
  split(ubx_nav_pvt(all, utc) + ubx_nav_sat(all, utc) + rtcm_1005() + rtcm_1077(all, utc), &sentences, &frames);
  ASSERT_EQ(frames.size(), 4u);

  // Satellites in view and GPS satellites tracked, from the GSV sentences.
  std::set<std::string> in_view;
  int gps_tracked = 0;
  std::string gga;
  for (const auto& s : all) {
    if (s.compare(3, 3, "GGA") == 0) gga = s;
    if (s.compare(3, 3, "GSV") != 0) continue;
    std::vector<std::string> f;
    std::size_t from = 1;
    for (std::size_t comma; (comma = s.find_first_of(",*", from)) != std::string::npos; from = comma + 1)
      f.push_back(s.substr(from, comma - from));
    for (std::size_t i = 4; i + 3 < f.size(); i += 4) {
      in_view.insert(s.substr(1, 2) + f[i]);
      if (s.compare(1, 2, "GP") == 0 && !f[i + 3].empty()) ++gps_tracked;
    }
  }

  const std::string& pvt = frames[0].payload;
  ASSERT_EQ(frames[0].name, "UBX 01 07");
  ASSERT_EQ(pvt.size(), 92u);
  // GGA: "$GNGGA,hhmmss.ss,ddmm.mmmmm,N,dddmm.mmmmm,E,..."
  std::size_t lat_at = gga.find(',', 7) + 1;
  double lat_nmea = std::stod(gga.substr(lat_at, 2)) + std::stod(gga.substr(lat_at + 2, 8)) / 60;
  double lon_nmea = std::stod(gga.substr(lat_at + 13, 3)) + std::stod(gga.substr(lat_at + 16, 8)) / 60;
  EXPECT_NEAR(static_cast<std::int32_t>(le(pvt, 28, 4)) * 1e-7, lat_nmea, 1e-6);
  EXPECT_NEAR(static_cast<std::int32_t>(le(pvt, 24, 4)) * 1e-7, lon_nmea, 1e-6);
  EXPECT_EQ(le(pvt, 0, 4) % 1000, 0u) << "whole seconds of the GPS week";

  const std::string& sat = frames[1].payload;
  ASSERT_EQ(frames[1].name, "UBX 01 35");
  EXPECT_EQ(static_cast<unsigned char>(sat[5]), in_view.size());
  EXPECT_EQ(sat.size(), 8 + 12 * in_view.size());

  const std::string& station = frames[2].payload;
  ASSERT_EQ(frames[2].name, "RTCM 1005");
  ASSERT_EQ(station.size(), 19u);
  double x = signed_field(station, 34, 38) * 1e-4, y = signed_field(station, 74, 38) * 1e-4,
         z = signed_field(station, 114, 38) * 1e-4;
  EXPECT_NEAR(std::atan2(y, x) * 180 / M_PI, 11.576124, 1e-6);
  EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), 6366.5e3, 2e3);  // on the Earth's surface at 48° N

  const std::string& msm = frames[3].payload;
  ASSERT_EQ(frames[3].name, "RTCM 1077");
  ASSERT_GT(gps_tracked, 0);
  std::uint64_t mask = field(msm, 73, 64);
  EXPECT_EQ(std::popcount(mask), gps_tracked);
  EXPECT_EQ(field(msm, 137, 32), 1u << 30) << "L1 C/A only";
  // Header with its cell mask, 36 bits per satellite and 80 per signal.
  std::size_t bits = 169 + gps_tracked + 36 * gps_tracked + 80 * gps_tracked;
  EXPECT_EQ(msm.size(), (bits + 7) / 8);
}

TEST(BinaryFrames, SatellitesAreNamedAsUbxNamesThem) {
  // Numbers by talker, and under GP by their range: SBAS 33-64 is PRN
  // 120-151; GSA numbers name the satellites used the same way.
  const std::vector<std::string> sentences = {
      sentence("GNGGA,120000.00,4808.22924,N,01134.56744,E,1,04,1.00,519.4,M,47.0,M,,"),
      sentence("GPGSA,A,3,05,46,,,,,,,,,,,1.60,1.00,1.30"),
      sentence("GPGSV,1,1,03,05,40,100,41,46,30,200,38,131,25,210,35"),
      sentence("GLGSV,1,1,02,70,20,300,33,05,10,310,"),
      sentence("GAGSV,1,1,01,301,15,050,30"),
      sentence("GBGSV,1,1,01,463,12,060,29"),
  };
  std::vector<std::string> none;
  std::vector<Frame> frames;
  split(ubx_nav_sat(sentences, kUtc), &none, &frames);
  ASSERT_EQ(frames.size(), 1u);
  const std::string& p = frames[0].payload;
  ASSERT_EQ(p.size(), 8u + 12 * 7);
  std::vector<std::vector<int>> seen;
  for (std::size_t at = 8; at < p.size(); at += 12)
    seen.push_back({static_cast<unsigned char>(p[at]), static_cast<unsigned char>(p[at + 1]),
                    static_cast<unsigned char>(p[at + 2]), static_cast<int>((le(p, at + 8, 4) >> 3) & 1)});
  const std::vector<std::vector<int>> expected = {
      {0, 5, 41, 1}, {1, 133, 38, 1}, {1, 131, 35, 0},  // 46 is SBAS PRN 133
      {6, 6, 33, 0}, {6, 5, 0, 0}, {2, 1, 30, 0}, {3, 63, 29, 0}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace velmora::demo
