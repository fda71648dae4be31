#include "nmea_sky.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace velmora::demo {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCenterLat = 48.137154;   // degrees north
constexpr double kCenterLon = 11.576124;   // degrees east
constexpr double kMetresPerDegree = 111320.0;
constexpr double kKnotsPerMps = 1.943844;
// The drive goes round a circle, clockwise seen from above, at a steady pace
// with a gentle rise and fall of its speed.
constexpr double kRadiusM = 320.0;
constexpr double kLapSeconds = 600.0;
constexpr double kSwaySeconds = 7.0;  // the speed's rise and fall: sin(t / 7 s)
constexpr double kSwayMps = 0.3 / kKnotsPerMps;

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string coordinate(double degrees, bool latitude) {
  double a = std::fabs(degrees);
  int whole = static_cast<int>(a);
  double minutes = (a - whole) * 60.0;
  char buf[32];
  if (latitude) std::snprintf(buf, sizeof buf, "%02d%08.5f", whole, minutes);
  else std::snprintf(buf, sizeof buf, "%03d%08.5f", whole, minutes);
  return buf;
}

struct SatState {
  int id;
  int elevation;
  int azimuth;
  int cn0;  // -1: in view but not tracked (empty field)
};

}  // namespace

std::string sentence(const std::string& body) {
  unsigned char sum = 0;
  for (unsigned char c : body) sum ^= c;
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

bool SkyMask::hides(int azimuth, int elevation) const {
  if (elevation >= below_elevation) return false;
  if (from_azimuth <= to_azimuth) return azimuth >= from_azimuth && azimuth <= to_azimuth;
  return azimuth >= from_azimuth || azimuth <= to_azimuth;  // across north
}

std::optional<SkyMask> parse_sky_mask(std::string_view text) {
  int values[3] = {};
  const char separators[3] = {'-', ':', '\0'};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == at || end - at > 3) return std::nullopt;
    values[i] = std::stoi(std::string(text.substr(at, end - at)));
    if (separators[i] == '\0' ? end != text.size() : end >= text.size() || text[end] != separators[i])
      return std::nullopt;
    at = end + 1;
  }
  if (values[0] > 360 || values[1] > 360 || values[2] > 90) return std::nullopt;
  return SkyMask{values[0] % 360, values[1], values[2]};
}

int jittered_cn0(double signal, long epoch) {
  const double even = 2.0 * std::floor((std::clamp(signal, 0.0, 54.0) + 0.5) / 2.0);
  return static_cast<int>(even) + static_cast<int>(((epoch % 2) + 2) % 2);
}

Sky::Sky(unsigned seed, SkyOptions options) : options_(options) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct Def {
    const char* talker;
    int first_id;
    int count;
    double orbit_s;  // the time round its orbit
  } defs[] = {{"GP", 1, 18, 43082.0}, {"GL", 65, 14, 40544.0}, {"GA", 301, 14, 50680.0}, {"GB", 401, 16, 46404.0}};
  for (const auto& d : defs) {
    Constellation c{d.talker, {}};
    for (int i = 0; i < d.count; ++i) {
      // A cycle about as long as the orbit, half of it above the horizon: a
      // pass of five to seven hours.
      c.satellites.push_back(Satellite{d.first_id + i, unit(rng) * 2 * kPi, d.orbit_s * (0.92 + 0.16 * unit(rng)),
                                       unit(rng) * 360.0, unit(rng) * 2 * kPi, 20.0 + unit(rng) * 68.0});
    }
    constellations_.push_back(std::move(c));
  }
  // The still antenna's fix wanders by a metre or so: swings of under a
  // minute to several minutes, and a small quick jitter.
  auto swings = [&](double scale) {
    std::vector<Swing> out;
    const double amplitudes[] = {0.5, 0.3, 0.15, 0.08};
    const double periods[] = {300.0, 130.0, 50.0, 3.0};
    for (int i = 0; i < 4; ++i)
      out.push_back(Swing{amplitudes[i] * scale, periods[i] * (0.8 + 0.4 * unit(rng)), unit(rng) * 2 * kPi});
    return out;
  };
  north_ = swings(1.0);
  east_ = swings(1.0);
  up_ = swings(1.6);
}

Sky::Position Sky::where(const Satellite& s, double t) const {
  // The pass rises at azimuth0, climbs to `peak` a quarter of the cycle later
  // and sets opposite where it rose, its azimuth following a great circle
  // over the sky.
  const double angle = s.phase + 2 * kPi * t * options_.sky_speed / s.period;
  const double elevation = s.peak * std::sin(angle);
  if (elevation < 8.0) return Position{false, 0, 0, -1, 0.0};  // below the horizon (and the mask angle)
  const double peak = s.peak * kPi / 180.0, rise = s.azimuth0 * kPi / 180.0;
  const double across = std::sin(angle) * std::cos(peak);
  const double north = std::cos(angle) * std::cos(rise) - across * std::sin(rise);
  const double east = std::cos(angle) * std::sin(rise) + across * std::cos(rise);
  double azimuth = std::atan2(east, north) * 180.0 / kPi;
  if (azimuth < 0) azimuth += 360.0;
  if (search_ == Search::blank_sky) return Position{false, 0, 0, -1, 0.0};  // nothing known of the sky yet
  const int shown_elevation = static_cast<int>(std::lround(elevation)), shown_azimuth = static_cast<int>(azimuth) % 360;
  const double signal = 16.0 + 0.36 * elevation + 5.0 * std::sin(2 * kPi * t / (18.0 + s.id % 11) + s.wobble);
  // Low satellites are often in view before the receiver tracks them, and
  // those behind an obstruction stay untracked.
  bool tracked = elevation >= 9.0 && search_ == Search::done;
  for (const auto& mask : options_.masks)
    if (mask.hides(shown_azimuth, shown_elevation)) tracked = false;
  const int cn0 = tracked ? offset_cn0(jittered_cn0(signal, std::lround(t) + s.id)) : -1;
  return Position{true, shown_elevation, shown_azimuth, cn0, signal};
}

int Sky::offset_cn0(int cn0) const { return cn0 < 0 ? -1 : std::clamp(cn0 + options_.cn0_offset_db, 0, 99); }

std::vector<std::string> Sky::position_sentences(double t, std::time_t utc, int hundredths, int used_total) const {
  std::tm tm {};
  gmtime_r(&utc, &tm);
  char clock[32], date[32];
  std::snprintf(clock, sizeof clock, "%02d%02d%02d.%02d", tm.tm_hour, tm.tm_min, tm.tm_sec, hundredths % 100);
  std::snprintf(date, sizeof date, "%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);

  double north_m = 0, east_m = 0, altitude = 519.4, speed_knots = 0;
  std::string course;  // empty while standing: there is no direction of motion
  if (options_.moving) {
    // Along the circle: the distance driven, the speed its rate of change.
    const double pace = 2 * kPi * kRadiusM / kLapSeconds;
    const double driven = pace * t + kSwayMps * kSwaySeconds * (1 - std::cos(t / kSwaySeconds));
    const double a = driven / kRadiusM;
    north_m = kRadiusM * std::sin(a);
    east_m = kRadiusM * (1 - std::cos(a));
    speed_knots = (pace + kSwayMps * std::sin(t / kSwaySeconds)) * kKnotsPerMps;
    // The heading of (d north, d east) = (cos a, sin a): `a` clockwise from north.
    // Rounded to the field's hundredths first, so it never reads 360.00.
    course = fmt("%.2f", std::fmod(std::round(a * 180.0 / kPi * 100.0) / 100.0, 360.0));
    altitude += 1.5 * std::sin(t / 40.0);
  } else {
    auto wander = [t](const std::vector<Swing>& swings) {
      double m = 0;
      for (const auto& s : swings) m += s.amplitude_m * std::sin(2 * kPi * t / s.period_s + s.phase);
      return m;
    };
    north_m = wander(north_);
    east_m = wander(east_);
    altitude += wander(up_);
    speed_knots = 0.035 + 0.02 * std::sin(2 * kPi * t / 23.0 + north_.front().phase);
  }
  const double lat = kCenterLat + north_m / kMetresPerDegree;
  const double lon = kCenterLon + east_m / (kMetresPerDegree * std::cos(kCenterLat * kPi / 180.0));
  const double hdop = 0.5 + 6.0 / std::max(used_total, 1);
  const bool fix = used_total >= 4;

  std::vector<std::string> out;
  char buf[160];
  if (search_ != Search::done) {
    // No fix since the restart: the time goes on, nothing else is known.
    out.push_back(sentence(std::string("GNGGA,") + clock + ",,,,,0,00,99.99,,M,,M,,"));
    out.push_back(sentence(std::string("GNRMC,") + clock + ",V,,,,,,," + date + ",,,N"));
    return out;
  }
  std::snprintf(buf, sizeof buf, "GNGGA,%s,%s,N,%s,E,%d,%02d,%.2f,%.1f,M,47.0,M,,", clock,
                coordinate(lat, true).c_str(), coordinate(lon, false).c_str(), fix ? 1 : 0, used_total, hdop,
                altitude);
  out.push_back(sentence(buf));
  std::snprintf(buf, sizeof buf, "GNRMC,%s,%c,%s,N,%s,E,%.3f,%s,%s,,,%c", clock, fix ? 'A' : 'V',
                coordinate(lat, true).c_str(), coordinate(lon, false).c_str(), speed_knots, course.c_str(), date,
                fix ? 'A' : 'N');
  out.push_back(sentence(buf));
  return out;
}

std::vector<std::string> Sky::epoch(double t, std::time_t utc, int hundredths) const {
  // Satellites in view, per constellation.
  std::vector<std::vector<SatState>> views;
  int used_total = 0;
  std::vector<std::vector<int>> used(constellations_.size());
  for (std::size_t ci = 0; ci < constellations_.size(); ++ci) {
    std::vector<SatState> view;
    for (const auto& s : constellations_[ci].satellites) {
      const Position p = where(s, t);
      if (!p.in_view) continue;
      view.push_back(SatState{s.id, p.elevation, p.azimuth, p.cn0});
      if (p.cn0 >= 30 && used[ci].size() < 12) used[ci].push_back(s.id);
    }
    used_total += static_cast<int>(used[ci].size());
    views.push_back(std::move(view));
  }

  std::vector<std::string> out = position_sentences(t, utc, hundredths, used_total);
  const bool fix = used_total >= 4;
  const double hdop = 0.5 + 6.0 / std::max(used_total, 1);

  for (std::size_t ci = 0; ci < constellations_.size(); ++ci) {
    const std::string talker = constellations_[ci].talker;
    std::string gsa = talker + "GSA,A," + (fix ? "3" : "1");
    for (int i = 0; i < 12; ++i)
      gsa += "," + (i < static_cast<int>(used[ci].size()) ? fmt("%02.0f", used[ci][i]) : std::string());
    gsa += fmt(",%.2f", hdop * 1.6) + fmt(",%.2f", hdop) + fmt(",%.2f", hdop * 1.3);
    out.push_back(sentence(gsa));

    const auto& view = views[ci];
    int total = std::max<int>(1, (static_cast<int>(view.size()) + 3) / 4);
    for (int m = 0; m < total; ++m) {
      std::string gsv = talker + "GSV," + std::to_string(total) + "," + std::to_string(m + 1) + "," +
                        fmt("%02.0f", static_cast<double>(view.size()));
      for (std::size_t k = static_cast<std::size_t>(m) * 4; k < view.size() && k < static_cast<std::size_t>(m) * 4 + 4; ++k) {
        const auto& s = view[k];
        char sat[40];
        std::snprintf(sat, sizeof sat, ",%02d,%02d,%03d,", s.id, s.elevation, s.azimuth);
        gsv += sat;
        if (s.cn0 >= 0) gsv += fmt("%02.0f", s.cn0);
      }
      out.push_back(sentence(gsv));
    }
  }
  return out;
}

std::vector<std::string> fit_to_budget(const std::vector<std::string>& all, std::size_t budget) {
  // Groups: each sentence alone, except that a GSV series stays together. A
  // series begins at its message 1 (a multi-band receiver sends one series
  // per signal, one after another under the same talker).
  auto message_one = [](const std::string& s) {
    std::size_t total = s.find(',');
    std::size_t number = total == std::string::npos ? total : s.find(',', total + 1);
    return number != std::string::npos && s.compare(number, 3, ",1,") == 0;
  };
  std::vector<std::vector<std::string>> groups;
  for (const auto& s : all) {
    bool gsv = s.size() > 6 && s.compare(3, 3, "GSV") == 0;
    bool continues = gsv && !message_one(s) && !groups.empty() && groups.back().front().compare(3, 3, "GSV") == 0 &&
                     groups.back().front().compare(1, 2, s, 1, 2) == 0;
    if (continues) groups.back().push_back(s);
    else groups.push_back({s});
  }
  std::vector<std::string> out;
  std::size_t used = 0;
  for (const auto& g : groups) {
    std::size_t size = 0;
    for (const auto& s : g) size += s.size();
    if (used + size > budget && !out.empty()) continue;  // the first sentence always goes
    used += size;
    out.insert(out.end(), g.begin(), g.end());
  }
  return out;
}

std::string garble(const std::string& bytes, unsigned* state) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    *state = *state * 1103515245u + 12345u;
    unsigned r = (*state >> 16) & 0x7FFF;
    if (c == '\n') {
      out += '\n';
    } else if (c == '\r') {
      continue;
    } else if (r % 5 == 0) {
      out += static_cast<char>(0x20 + r % 0x5F);  // a stray printable character
    } else {
      out += static_cast<char>(0x80 | (r & 0x7F));
    }
  }
  return out;
}

}  // namespace velmora::demo
