#include "binary_frames.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "nmea_sky.hpp"

namespace velmora::demo {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLightMetresPerMs = 299792.458;
// The reference station of the RTCM stream: the middle of the sky's drive.
constexpr double kStationLat = 48.137154;
constexpr double kStationLon = 11.576124;
constexpr double kStationHeight = 566.4;  // metres above the ellipsoid
constexpr int kStationId = 2101;
constexpr std::time_t kGpsEpoch = 315964800;  // 1980-01-06 in Unix time
constexpr int kLeapSeconds = 18;              // GPS time ahead of UTC

// Milliseconds into the GPS week.
std::uint32_t gps_time_of_week_ms(std::time_t utc) {
  long long seconds = static_cast<long long>(utc) - kGpsEpoch + kLeapSeconds;
  return static_cast<std::uint32_t>((seconds % 604800) * 1000);
}

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Fields of a sentence between "$" and "*".
std::vector<std::string> fields_of(const std::string& s) {
  std::vector<std::string> out;
  std::size_t star = s.find('*');
  std::string body = s.substr(1, star == std::string::npos ? std::string::npos : star - 1);
  std::size_t from = 0;
  for (;;) {
    std::size_t comma = body.find(',', from);
    out.push_back(body.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

bool is(const std::vector<std::string>& f, const char* type) {
  return !f.empty() && f[0].size() == 5 && f[0].compare(2, 3, type) == 0;
}

double number(const std::string& text) { return text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr); }

// "4807.33100" (ddmm.mmmm) or "01134.56700" (dddmm.mmmm) in degrees.
double degrees(const std::string& text, const std::string& hemisphere) {
  double v = number(text);
  double d = std::floor(v / 100.0) + std::fmod(v, 100.0) / 60.0;
  return hemisphere == "S" || hemisphere == "W" ? -d : d;
}

struct Satellite {
  int gnss;  // UBX gnssId: 0 GPS, 2 Galileo, 3 BeiDou, 6 GLONASS
  int sv;    // number within its system
  int elevation, azimuth, cn0;
  bool used;
};

int gnss_of(const std::string& talker) {
  if (talker == "GL") return 6;
  if (talker == "GA") return 2;
  if (talker == "GB" || talker == "BD") return 3;
  if (talker == "GQ") return 5;
  return 0;
}

// NMEA satellite numbers: GLONASS 65.., Galileo 301.., BeiDou 401..
int sv_of(int gnss, int id) {
  if (gnss == 6 && id > 64) return id - 64;
  if (id > 100) return id % 100;
  return id;
}

struct Epoch {
  double lat = 0, lon = 0, altitude = 0, separation = 0, hdop = 99.99, speed_knots = 0, course = 0;
  int fix = 0, used = 0;
  std::vector<Satellite> satellites;
};

Epoch read_epoch(const std::vector<std::string>& sentences) {
  Epoch e;
  std::set<std::pair<int, int>> used;
  for (const auto& s : sentences) {
    auto f = fields_of(s);
    if (is(f, "GSA") && f.size() >= 15) {
      for (int i = 3; i < 15; ++i)
        if (!f[i].empty()) used.insert({gnss_of(f[0].substr(0, 2)), sv_of(gnss_of(f[0].substr(0, 2)), std::atoi(f[i].c_str()))});
    }
  }
  std::set<std::pair<int, int>> seen;
  for (const auto& s : sentences) {
    auto f = fields_of(s);
    if (is(f, "GGA") && f.size() >= 12) {
      e.lat = degrees(f[2], f[3]);
      e.lon = degrees(f[4], f[5]);
      e.fix = std::atoi(f[6].c_str());
      e.used = std::atoi(f[7].c_str());
      e.hdop = number(f[8]);
      e.altitude = number(f[9]);
      e.separation = number(f[11]);
    } else if (is(f, "RMC") && f.size() >= 9) {
      e.speed_knots = number(f[7]);
      e.course = number(f[8]);
    } else if (is(f, "GSV")) {
      int gnss = gnss_of(f[0].substr(0, 2));
      for (std::size_t i = 4; i + 3 < f.size(); i += 4) {
        Satellite sat{gnss, sv_of(gnss, std::atoi(f[i].c_str())), std::atoi(f[i + 1].c_str()),
                      std::atoi(f[i + 2].c_str()), f[i + 3].empty() ? 0 : std::atoi(f[i + 3].c_str()), false};
        sat.used = used.count({sat.gnss, sat.sv}) > 0;
        if (seen.insert({sat.gnss, sat.sv}).second) e.satellites.push_back(sat);  // once, whatever its bands
      }
    }
  }
  return e;
}

// Most significant bit first, as RTCM 3 packs its fields.
class Bits {
 public:
  void put(std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      if (count_ % 8 == 0) bytes_ += '\0';
      if ((value >> i) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (count_ % 8)));
      ++count_;
    }
  }
  void put_signed(std::int64_t value, int width) {
    put(static_cast<std::uint64_t>(value) & ((std::uint64_t{1} << width) - 1), width);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  int count_ = 0;
};

std::uint32_t crc24q(const std::string& bytes) {
  std::uint32_t crc = 0;
  for (unsigned char byte : bytes) {
    crc ^= static_cast<std::uint32_t>(byte) << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

}  // namespace

std::string ubx_frame(std::uint8_t message_class, std::uint8_t message_id, const std::string& payload) {
  std::string body;
  body += static_cast<char>(message_class);
  body += static_cast<char>(message_id);
  put_le(body, payload.size(), 2);
  body += payload;
  std::uint8_t a = 0, b = 0;
  for (unsigned char c : body) {
    a = static_cast<std::uint8_t>(a + c);
    b = static_cast<std::uint8_t>(b + a);
  }
  return std::string("\xB5\x62", 2) + body + static_cast<char>(a) + static_cast<char>(b);
}

std::string rtcm3_frame(const std::string& payload) {
  std::string frame;
  frame += '\xD3';
  frame += static_cast<char>((payload.size() >> 8) & 0x03);
  frame += static_cast<char>(payload.size() & 0xFF);
  frame += payload;
  std::uint32_t crc = crc24q(frame);
  frame += static_cast<char>(crc >> 16);
  frame += static_cast<char>((crc >> 8) & 0xFF);
  frame += static_cast<char>(crc & 0xFF);
  return frame;
}

std::string ubx_nav_pvt(const std::vector<std::string>& sentences, std::time_t utc) {
  Epoch e = read_epoch(sentences);
  std::tm tm {};
  gmtime_r(&utc, &tm);
  bool fix = e.fix > 0;
  double speed = e.speed_knots * 0.514444;  // m/s
  double course = e.course * kPi / 180.0;
  std::string p;
  put_le(p, gps_time_of_week_ms(utc), 4);
  put_le(p, static_cast<std::uint64_t>(tm.tm_year + 1900), 2);
  for (int v : {tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec}) put_le(p, static_cast<std::uint64_t>(v), 1);
  put_le(p, 0x07, 1);                                       // date and time valid, fully resolved
  put_le(p, 30, 4);                                         // time accuracy, ns
  put_le(p, 0, 4);                                          // nanoseconds
  put_le(p, fix ? 3 : 0, 1);                                // 3D fix
  put_le(p, fix ? 0x01 : 0x00, 1);                          // fix OK
  put_le(p, 0xE0, 1);                                       // confirmed date and time
  put_le(p, static_cast<std::uint64_t>(e.used), 1);
  put_le(p, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(e.lon * 1e7))), 4);
  put_le(p, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(e.lat * 1e7))), 4);
  put_le(p, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround((e.altitude + e.separation) * 1000))), 4);
  put_le(p, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(e.altitude * 1000))), 4);
  put_le(p, static_cast<std::uint32_t>(std::lround(e.hdop * 1200)), 4);  // horizontal accuracy, mm
  put_le(p, static_cast<std::uint32_t>(std::lround(e.hdop * 1900)), 4);  // vertical accuracy, mm
  put_le(p, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(speed * std::cos(course) * 1000))), 4);
  put_le(p, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(speed * std::sin(course) * 1000))), 4);
  put_le(p, 0, 4);                                                         // down
  put_le(p, static_cast<std::uint32_t>(std::lround(speed * 1000)), 4);    // ground speed, mm/s
  put_le(p, static_cast<std::uint32_t>(std::lround(e.course * 1e5)), 4);  // heading of motion
  put_le(p, 250, 4);                                                       // speed accuracy, mm/s
  put_le(p, 1500000, 4);                                                   // heading accuracy
  put_le(p, static_cast<std::uint32_t>(std::lround(e.hdop * 160)), 2);    // position DOP, 0.01
  put_le(p, 0, 2);
  put_le(p, 0, 4);                                                         // reserved
  put_le(p, 0, 4);                                                         // heading of vehicle
  put_le(p, 0, 2);                                                         // magnetic declination
  put_le(p, 0, 2);
  return ubx_frame(0x01, 0x07, p);
}

std::string ubx_nav_sat(const std::vector<std::string>& sentences, std::time_t utc) {
  Epoch e = read_epoch(sentences);
  std::size_t count = std::min<std::size_t>(e.satellites.size(), 255);
  std::string p;
  put_le(p, gps_time_of_week_ms(utc), 4);
  put_le(p, 1, 1);  // version
  put_le(p, count, 1);
  put_le(p, 0, 2);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& s = e.satellites[i];
    put_le(p, static_cast<std::uint64_t>(s.gnss), 1);
    put_le(p, static_cast<std::uint64_t>(s.sv), 1);
    put_le(p, static_cast<std::uint64_t>(s.cn0), 1);
    put_le(p, static_cast<std::uint8_t>(static_cast<std::int8_t>(s.elevation)), 1);
    put_le(p, static_cast<std::uint64_t>(s.azimuth), 2);
    put_le(p, 0, 2);  // pseudorange residual
    // Signal quality (7: code and carrier locked, 1: searching), used, healthy.
    std::uint32_t flags = (s.cn0 > 0 ? 7u : 1u) | (s.used ? 0x08u : 0u) | (1u << 4);
    put_le(p, flags, 4);
  }
  return ubx_frame(0x01, 0x35, p);
}

std::string rtcm_1005() {
  // WGS 84 geodetic to Earth-centred coordinates.
  const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
  const double lat = kStationLat * kPi / 180.0, lon = kStationLon * kPi / 180.0;
  const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
  const double x = (n + kStationHeight) * std::cos(lat) * std::cos(lon);
  const double y = (n + kStationHeight) * std::cos(lat) * std::sin(lon);
  const double z = (n * (1 - e2) + kStationHeight) * std::sin(lat);
  Bits b;
  b.put(1005, 12);
  b.put(kStationId, 12);
  b.put(0, 6);   // ITRF realisation year
  b.put(1, 1);   // GPS
  b.put(1, 1);   // GLONASS
  b.put(1, 1);   // Galileo
  b.put(0, 1);   // a real station
  b.put_signed(std::llround(x * 10000), 38);
  b.put(0, 1);   // oscillator
  b.put(0, 1);   // reserved
  b.put_signed(std::llround(y * 10000), 38);
  b.put(0, 2);   // quarter cycle indicator
  b.put_signed(std::llround(z * 10000), 38);
  return rtcm3_frame(b.bytes());
}

std::string rtcm_1077(const std::vector<std::string>& sentences, std::time_t utc) {
  Epoch e = read_epoch(sentences);
  std::vector<Satellite> gps;
  for (const auto& s : e.satellites)
    if (s.gnss == 0 && s.cn0 > 0 && s.sv >= 1 && s.sv <= 64) gps.push_back(s);
  std::sort(gps.begin(), gps.end(), [](const Satellite& l, const Satellite& r) { return l.sv < r.sv; });
  // One signal, L1 C/A (signal 2 of the mask), for every satellite: one cell each.
  Bits b;
  b.put(1077, 12);
  b.put(kStationId, 12);
  b.put(gps_time_of_week_ms(utc), 30);
  b.put(0, 1);  // the epoch's last message
  b.put(0, 3);  // issue of data station
  b.put(0, 7);  // reserved
  b.put(0, 2);  // clock steering
  b.put(0, 2);  // external clock
  b.put(0, 1);  // no divergence-free smoothing
  b.put(0, 3);  // smoothing interval
  std::uint64_t satellites = 0;
  for (const auto& s : gps) satellites |= std::uint64_t{1} << (64 - s.sv);
  b.put(satellites, 64);
  b.put(std::uint64_t{1} << 30, 32);  // signal 2
  for (std::size_t i = 0; i < gps.size(); ++i) b.put(1, 1);
  std::vector<double> range_ms;
  for (const auto& s : gps) {
    // Distance to a satellite 20,200 km up at this elevation.
    const double earth = 6371.0, orbit = earth + 20200.0, el = s.elevation * kPi / 180.0;
    double km = std::sqrt(orbit * orbit - std::pow(earth * std::cos(el), 2)) - earth * std::sin(el);
    range_ms.push_back(km / kLightMetresPerMs * 1000.0);
  }
  for (double r : range_ms) b.put(static_cast<std::uint64_t>(r), 8);              // whole milliseconds
  for (std::size_t i = 0; i < gps.size(); ++i) b.put(0, 4);                         // extended information
  for (double r : range_ms) b.put(static_cast<std::uint64_t>(std::fmod(r, 1.0) * 1024), 10);
  for (const auto& s : gps) b.put_signed(std::lround(700 * std::cos(s.azimuth * kPi / 180.0)), 14);  // m/s
  for (const auto& s : gps) b.put_signed(s.sv * 37 - 600, 20);                     // fine pseudorange
  for (const auto& s : gps) b.put_signed(s.sv * 41 - 700, 24);                     // fine phase range
  for (std::size_t i = 0; i < gps.size(); ++i) b.put(560, 10);                     // lock time
  for (std::size_t i = 0; i < gps.size(); ++i) b.put(0, 1);                        // half-cycle ambiguity
  for (const auto& s : gps) b.put(static_cast<std::uint64_t>(s.cn0 * 16), 10);     // C/N0, 1/16 dB-Hz
  for (const auto& s : gps) b.put_signed(s.sv * 3 - 50, 15);                       // fine phase range rate
  return rtcm3_frame(b.bytes());
}

std::string epoch_with_frames(const std::vector<std::string>& sentences, const BinaryOutput& output,
                              std::time_t utc, std::size_t budget, bool strip_newlines) {
  // The frames that fit, in the order they are worth: position first. Room
  // is kept for GGA and RMC when there are sentences.
  std::size_t reserved = 0;
  if (!output.ubx_only)
    for (std::size_t i = 0; i < sentences.size() && i < 2; ++i) reserved += sentences[i].size();
  std::size_t used = 0;
  auto fits = [&](std::string frame) {
    if (used > 0 && used + frame.size() + reserved > budget) return std::string();
    used += frame.size();
    return frame;
  };
  bool ubx = output.ubx || output.ubx_only;
  std::string pvt = ubx ? fits(ubx_nav_pvt(sentences, utc)) : "";
  std::string rtcm;
  if (output.rtcm) {
    if (utc % 5 == 0) rtcm += fits(rtcm_1005());
    rtcm += fits(rtcm_1077(sentences, utc));
  }
  std::string sat = ubx ? fits(ubx_nav_sat(sentences, utc)) : "";

  std::vector<std::string> nmea;
  if (!output.ubx_only) nmea = fit_to_budget(sentences, budget > used ? budget - used : 0);
  if (strip_newlines)
    for (auto& s : nmea) std::erase_if(s, [](char c) { return c == '\r' || c == '\n'; });
  std::string out = rtcm;
  for (std::size_t i = 0; i < nmea.size(); ++i) {
    out += nmea[i];
    if (i == 1) out += pvt;  // after GGA and RMC
  }
  if (nmea.size() < 2) out += pvt;
  return out + sat;
}

}  // namespace velmora::demo
