#include "binary_frames.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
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
// What the station says of itself in 1033.
constexpr const char* kAntenna = "VELMORA SIM ANT  NONE";
constexpr const char* kAntennaSerial = "A0042";
constexpr const char* kReceiverType = "VELMORA SIM RX";
constexpr const char* kFirmware = "1.00";
constexpr const char* kReceiverSerial = "R2101";
// The receiver: its software in MON-VER, how long it ran before the
// simulation starts (its msss) and when it had its first fix.
constexpr const char* kSoftware = "SIM 1.00 (velmora)";
constexpr double kPoweredBeforeS = 42.0;
constexpr std::uint32_t kFirstFixMs = 27318;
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
  int gnss;  // UBX gnssId
  int sv;    // number within its system
  int elevation, azimuth, cn0;
  bool used;
};

// One signal of a satellite as a GSV series reports it: its NMEA signal ID
// (the first band's when the series names none) and C/N0.
struct Signal {
  int gnss, sv;
  char nmea;
  int cn0;  // 0: in view but not tracked
  bool used;
};

// A satellite as UBX names it: gnssId (0 GPS, 1 SBAS, 2 Galileo, 3 BeiDou,
// 5 QZSS, 6 GLONASS, 7 NavIC) and the system's own number, from an NMEA
// number under a talker (under GP and GN the number's range says the
// system).
struct Id {
  int gnss, sv;
};

Id identify(const std::string& talker, int n) {
  if (talker == "GL") return {6, n >= 65 && n <= 96 ? n - 64 : n};
  if (talker == "GA") return {2, n >= 301 && n <= 336 ? n - 300 : n};
  if (talker == "GB" || talker == "BD") return {3, n >= 401 && n <= 463 ? n - 400 : n};
  if (talker == "GQ" || talker == "QZ") return {5, n >= 193 && n <= 202 ? n - 192 : n};
  if (talker == "GI") return {7, n};
  if (n >= 33 && n <= 64) return {1, n + 87};
  if (n >= 120 && n <= 158) return {1, n};
  if (n >= 65 && n <= 96) return {6, n - 64};
  if (n >= 193 && n <= 202) return {5, n - 192};
  if (n >= 301 && n <= 336) return {2, n - 300};
  if (n >= 401 && n <= 463) return {3, n - 400};
  return {0, n};
}

// The talker whose numbers a GSA's system ID (field 18) stands for: 1 GPS,
// 2 GLONASS, 3 Galileo, 4 BeiDou, 5 QZSS, 6 NavIC.
std::string talker_of_system_id(const std::string& id) {
  static const char* const talkers[] = {"GP", "GP", "GL", "GA", "GB", "GQ", "GI"};
  int n = std::atoi(id.c_str());
  return talkers[n >= 1 && n <= 6 ? n : 0];
}

// The first band's NMEA signal ID: L1 C/A, L1 OF, E1, B1I.
char first_band(int gnss) { return gnss == 2 ? '7' : '1'; }

struct Epoch {
  double lat = 0, lon = 0, altitude = 0, separation = 0, hdop = 99.99, speed_knots = 0, course = 0;
  double pdop = 99.99, vdop = 99.99, gsa_hdop = 99.99;  // the first GSA's
  int fix = 0, used = 0;
  std::vector<Satellite> satellites;  // once each, with the first band's C/N0
  std::vector<Signal> signals;        // every signal listed
};

Epoch read_epoch(const std::vector<std::string>& sentences) {
  Epoch e;
  std::set<std::pair<int, int>> used;
  bool dops = false;
  for (const auto& s : sentences) {
    auto f = fields_of(s);
    if (is(f, "GSA") && f.size() >= 18) {
      const std::string talker = f.size() >= 19 && !f[18].empty() ? talker_of_system_id(f[18]) : f[0].substr(0, 2);
      for (int i = 3; i < 15; ++i) {
        if (f[i].empty()) continue;
        Id id = identify(talker, std::atoi(f[i].c_str()));
        used.insert({id.gnss, id.sv});
      }
      if (!dops) {
        e.pdop = number(f[15]);
        e.gsa_hdop = number(f[16]);
        e.vdop = number(f[17]);
        dops = true;
      }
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
    } else if (is(f, "GSV") && f.size() >= 4) {
      const std::string talker = f[0].substr(0, 2);
      // A field after the last group is the signal ID.
      const bool signal_id = (f.size() - 4) % 4 == 1 && !f.back().empty();
      for (std::size_t i = 4; i + 3 < f.size(); i += 4) {
        Id id = identify(talker, std::atoi(f[i].c_str()));
        char nmea = signal_id ? f.back()[0] : first_band(id.gnss);
        Satellite sat{id.gnss, id.sv, std::atoi(f[i + 1].c_str()),
                      std::atoi(f[i + 2].c_str()), f[i + 3].empty() ? 0 : std::atoi(f[i + 3].c_str()), false};
        sat.used = used.count({sat.gnss, sat.sv}) > 0;
        if (seen.insert({sat.gnss, sat.sv}).second) e.satellites.push_back(sat);  // once, whatever its bands
        e.signals.push_back(Signal{sat.gnss, sat.sv, nmea, sat.cn0, sat.used});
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
  put_le(p, static_cast<std::uint32_t>(std::lround(e.pdop * 100)), 2);    // position DOP (the GSA's), 0.01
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

namespace {

// RTCM 3 signal IDs of the NMEA signals sent: GPS 1C and 5I, GLONASS 1C and
// 2C, Galileo 1C and 5I (E5a), BeiDou 2I (B1I) and 5D (B2a).
int rtcm_signal(int gnss, char nmea) {
  switch (gnss) {
    case 0: return nmea == '1' ? 2 : nmea == '7' ? 22 : 0;
    case 6: return nmea == '1' ? 2 : nmea == '3' ? 8 : 0;
    case 2: return nmea == '7' ? 2 : nmea == '1' ? 22 : 0;
    case 3: return nmea == '1' ? 2 : nmea == '5' ? 22 : 0;
  }
  return 0;
}

}  // namespace

std::string rtcm_msm7(int message, const std::vector<std::string>& sentences, std::time_t utc) {
  const int gnss = message == 1087 ? 6 : message == 1097 ? 2 : message == 1127 ? 3 : 0;
  Epoch e = read_epoch(sentences);
  // Signals tracked, by satellite and by RTCM signal ID.
  std::map<int, std::map<int, int>> tracked;  // sv -> signal -> C/N0
  std::set<int> signal_ids;
  for (const auto& g : e.signals) {
    int id = rtcm_signal(g.gnss, g.nmea);
    if (g.gnss != gnss || g.cn0 <= 0 || id == 0 || g.sv < 1 || g.sv > 64) continue;
    tracked[g.sv][id] = g.cn0;
    signal_ids.insert(id);
  }
  // At most 64 cells: satellites beyond them are left out.
  std::vector<int> svs;
  for (const auto& [sv, signals] : tracked) {
    if ((svs.size() + 1) * std::max<std::size_t>(signal_ids.size(), 1) > 64) break;
    svs.push_back(sv);
  }
  std::map<int, Satellite> where;
  for (const auto& s : e.satellites)
    if (s.gnss == gnss) where[s.sv] = s;
  Bits b;
  b.put(static_cast<std::uint64_t>(message), 12);
  b.put(kStationId, 12);
  b.put(gps_time_of_week_ms(utc), 30);
  b.put(message == 1127 ? 0 : 1, 1);  // more messages of the epoch follow, but after the last
  b.put(0, 3);  // issue of data station
  b.put(0, 7);  // reserved
  b.put(0, 2);  // clock steering
  b.put(0, 2);  // external clock
  b.put(0, 1);  // no divergence-free smoothing
  b.put(0, 3);  // smoothing interval
  std::uint64_t satellites = 0;
  for (int sv : svs) satellites |= std::uint64_t{1} << (64 - sv);
  b.put(satellites, 64);
  std::uint32_t signals = 0;
  for (int id : signal_ids) signals |= std::uint32_t{1} << (32 - id);
  b.put(signals, 32);
  struct Cell {
    const Satellite* sat;
    int cn0;
  };
  std::vector<Cell> cells;
  for (int sv : svs) {
    for (int id : signal_ids) {
      auto found = tracked[sv].find(id);
      b.put(found != tracked[sv].end() ? 1 : 0, 1);
      if (found != tracked[sv].end()) cells.push_back({&where[sv], found->second});
    }
  }
  std::vector<double> range_ms;
  for (int sv : svs) {
    // Distance to a satellite 20,200 km up at this elevation.
    const double earth = 6371.0, orbit = earth + 20200.0, el = where[sv].elevation * kPi / 180.0;
    double km = std::sqrt(orbit * orbit - std::pow(earth * std::cos(el), 2)) - earth * std::sin(el);
    range_ms.push_back(km / kLightMetresPerMs * 1000.0);
  }
  for (double r : range_ms) b.put(static_cast<std::uint64_t>(r), 8);              // whole milliseconds
  for (std::size_t i = 0; i < svs.size(); ++i) b.put(0, 4);                         // extended information
  for (double r : range_ms) b.put(static_cast<std::uint64_t>(std::fmod(r, 1.0) * 1024), 10);
  for (int sv : svs) b.put_signed(std::lround(700 * std::cos(where[sv].azimuth * kPi / 180.0)), 14);  // m/s
  for (const auto& c : cells) b.put_signed(c.sat->sv * 37 - 600, 20);              // fine pseudorange
  for (const auto& c : cells) b.put_signed(c.sat->sv * 41 - 700, 24);              // fine phase range
  for (std::size_t i = 0; i < cells.size(); ++i) b.put(560, 10);                    // lock time
  for (std::size_t i = 0; i < cells.size(); ++i) b.put(0, 1);                       // half-cycle ambiguity
  for (const auto& c : cells) b.put(static_cast<std::uint64_t>(c.cn0 * 16), 10);   // C/N0, 1/16 dB-Hz
  for (const auto& c : cells) b.put_signed(c.sat->sv * 3 - 50, 15);                // fine phase range rate
  return rtcm3_frame(b.bytes());
}

std::string rtcm_1077(const std::vector<std::string>& sentences, std::time_t utc) {
  return rtcm_msm7(1077, sentences, utc);
}

std::string rtcm_1033() {
  Bits b;
  b.put(1033, 12);
  b.put(kStationId, 12);
  auto text = [&](const std::string& t) {
    b.put(t.size(), 8);
    for (unsigned char c : t) b.put(c, 8);
  };
  text(kAntenna);
  b.put(0, 8);  // antenna setup ID
  text(kAntennaSerial);
  text(kReceiverType);
  text(kFirmware);
  text(kReceiverSerial);
  return rtcm3_frame(b.bytes());
}

namespace {

// The UBX signal ID of an NMEA signal: GPS L1 C/A 0 and L5 I 6, GLONASS L1
// OF 0 and L2 OF 2, Galileo E1 C 0 (E1 B 1 goes beside it) and E5a I 3,
// BeiDou B1I D1 0 and B2a pilot 7.
int ubx_signal(int gnss, char nmea) {
  switch (gnss) {
    case 0: return nmea == '7' ? 6 : 0;
    case 6: return nmea == '3' ? 2 : 0;
    case 2: return nmea == '1' ? 3 : 0;
    case 3: return nmea == '5' ? 7 : 0;
  }
  return 0;
}

}  // namespace

std::string ubx_nav_sig(const std::vector<std::string>& sentences, std::time_t utc) {
  Epoch e = read_epoch(sentences);
  std::string blocks;
  std::size_t count = 0;
  auto block = [&](const Signal& g, int sig_id, int cn0, int quality) {
    if (count == 255) return;
    ++count;
    put_le(blocks, static_cast<std::uint64_t>(g.gnss), 1);
    put_le(blocks, static_cast<std::uint64_t>(g.sv), 1);
    put_le(blocks, static_cast<std::uint64_t>(sig_id), 1);
    put_le(blocks, 0, 1);  // GLONASS frequency slot
    put_le(blocks, 0, 2);  // pseudorange residual
    put_le(blocks, static_cast<std::uint64_t>(cn0), 1);
    put_le(blocks, static_cast<std::uint64_t>(quality), 1);
    put_le(blocks, 0, 2);  // corrections, ionosphere model
    put_le(blocks, (g.used && cn0 > 0 ? 0x08u : 0u) | 0x01u, 2);  // pseudorange used, healthy
    put_le(blocks, 0, 4);
  };
  for (const auto& g : e.signals) {
    // A signal in view but not tracked (no C/N0 in its GSV) is listed as
    // searched for, with no C/N0; a tracked one has code and carrier locked.
    if (g.cn0 <= 0) {
      block(g, ubx_signal(g.gnss, g.nmea), 0, 1);
      continue;
    }
    block(g, ubx_signal(g.gnss, g.nmea), g.cn0, 7);
    // Galileo E1 comes as its pilot (E1 C) and its data (E1 B), a little weaker.
    if (g.gnss == 2 && g.nmea == '7' && g.cn0 > 2) block(g, 1, g.cn0 - 2, 7);
  }
  std::string p;
  put_le(p, gps_time_of_week_ms(utc), 4);
  put_le(p, 0, 1);  // version
  put_le(p, count, 1);
  put_le(p, 0, 2);
  return ubx_frame(0x01, 0x43, p + blocks);
}

std::string ubx_nav_dop(const std::vector<std::string>& sentences, std::time_t utc) {
  Epoch e = read_epoch(sentences);
  auto dop = [](double v) { return static_cast<std::uint64_t>(std::lround(std::min(v, 655.35) * 100)); };
  std::string p;
  put_le(p, gps_time_of_week_ms(utc), 4);
  put_le(p, dop(e.pdop * 1.2), 2);      // geometric
  put_le(p, dop(e.pdop), 2);
  put_le(p, dop(e.pdop * 0.6), 2);      // time
  put_le(p, dop(e.vdop), 2);
  put_le(p, dop(e.gsa_hdop), 2);
  put_le(p, dop(e.gsa_hdop * 0.7), 2);  // north
  put_le(p, dop(e.gsa_hdop * 0.7), 2);  // east
  return ubx_frame(0x01, 0x04, p);
}

std::string ubx_nav_status(const std::vector<std::string>& sentences, double t, std::time_t utc) {
  Epoch e = read_epoch(sentences);
  bool fix = e.fix > 0;
  std::string p;
  put_le(p, gps_time_of_week_ms(utc), 4);
  put_le(p, fix ? 3 : 0, 1);           // 3D fix
  put_le(p, fix ? 0x0D : 0x0C, 1);     // fix OK, week and time of week set
  put_le(p, 0, 1);
  put_le(p, 0, 1);
  put_le(p, fix ? kFirstFixMs : 0, 4);
  put_le(p, static_cast<std::uint64_t>(std::llround((kPoweredBeforeS + t) * 1000)), 4);
  return ubx_frame(0x01, 0x03, p);
}

std::string ubx_mon_rf(double t) {
  std::string p;
  put_le(p, 0, 1);  // version
  put_le(p, 1, 1);  // one RF block
  put_le(p, 0, 2);
  put_le(p, 0, 1);  // block 0
  put_le(p, 1, 1);  // jamming state: OK
  put_le(p, 2, 1);  // antenna OK
  put_le(p, 1, 1);  // antenna power on
  put_le(p, 0, 4);  // POST status
  put_le(p, 0, 4);
  const double wave = std::sin(t / 13.0);
  put_le(p, static_cast<std::uint64_t>(std::lround(86 + 4 * wave)), 2);     // noise per ms
  put_le(p, static_cast<std::uint64_t>(std::lround(5400 + 120 * wave)), 2); // AGC count, of 8191
  put_le(p, static_cast<std::uint64_t>(std::lround(9 + 3 * wave)), 1);      // CW jamming indicator
  for (int v : {3, 180, 253, 178}) put_le(p, static_cast<std::uint64_t>(v), 1);  // I and Q offset, magnitude
  put_le(p, 0, 3);
  return ubx_frame(0x0A, 0x38, p);
}

std::string ubx_mon_ver() {
  auto field = [](const std::string& text, std::size_t size) {
    std::string f = text.substr(0, size);
    f.resize(size, '\0');
    return f;
  };
  std::string p = field(kSoftware, 30) + field("00190000", 10);
  for (const char* extension : {"FWVER=SIM 1.00", "PROTVER=27.00", "MOD=VELMORA-SIM", "GPS;GLO;GAL;BDS", "SBAS;QZSS"})
    p += field(extension, 30);
  return ubx_frame(0x0A, 0x04, p);
}

std::string epoch_with_frames(const std::vector<std::string>& sentences, const BinaryOutput& output, double t,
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
  const bool ubx = output.ubx || output.ubx_only;
  const long second = std::lround(t);
  std::string pvt = ubx ? fits(ubx_nav_pvt(sentences, utc)) : "";
  std::string station, msm[4];
  if (output.rtcm) {
    if (utc % 5 == 0) station = fits(rtcm_1005());
    msm[0] = fits(rtcm_1077(sentences, utc));
  }
  std::string sat = ubx ? fits(ubx_nav_sat(sentences, utc)) : "";
  if (output.rtcm) {
    msm[1] = fits(rtcm_msm7(1087, sentences, utc));
    msm[2] = fits(rtcm_msm7(1097, sentences, utc));
    msm[3] = fits(rtcm_msm7(1127, sentences, utc));
    if (utc % 5 == 0) station += fits(rtcm_1033());
  }
  std::string tail;
  if (ubx) {
    tail += fits(ubx_nav_sig(sentences, utc));
    tail += fits(ubx_nav_dop(sentences, utc));
    tail += fits(ubx_nav_status(sentences, t, utc));
    if (second % 5 == 0) tail += fits(ubx_mon_rf(t));
    if (second % 30 == 0) tail += fits(ubx_mon_ver());
  }

  std::vector<std::string> nmea;
  if (!output.ubx_only) nmea = fit_to_budget(sentences, budget > used ? budget - used : 0);
  if (strip_newlines)
    for (auto& s : nmea) std::erase_if(s, [](char c) { return c == '\r' || c == '\n'; });
  std::string out = station + msm[0] + msm[1] + msm[2] + msm[3];
  for (std::size_t i = 0; i < nmea.size(); ++i) {
    out += nmea[i];
    if (i == 1) out += pvt;  // after GGA and RMC
  }
  if (nmea.size() < 2) out += pvt;
  return out + sat + tail;
}

}  // namespace velmora::demo
