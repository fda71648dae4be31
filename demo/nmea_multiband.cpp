// The sky as a multi-band receiver following NMEA 4.11 reports it: two
// signals per system, a GSV series per signal, a GSA per system.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "nmea_sky.hpp"

namespace velmora::demo {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Band {
  char signal_id;
  int offset_db;  // C/N0 against the first band's
};

// Per constellation (in the order of Sky's: GPS, GLONASS, Galileo, BeiDou):
// the NMEA 4.11 system ID and the two signals sent.
struct MultibandSystem {
  char system_id;
  Band first, second;
  int second_every;  // every n-th satellite lacks the second band (older ones); 0: all have it
};
constexpr MultibandSystem kSystems[] = {
    {'1', {'1', 0}, {'7', -5}, 3},   // GPS L1 C/A and L5-I (not every satellite sends L5)
    {'2', {'1', 0}, {'3', -6}, 4},   // GLONASS L1 OF and L2 OF
    {'3', {'7', 0}, {'1', -3}, 0},   // Galileo E1 and E5a
    {'4', {'1', 0}, {'5', -2}, 2},   // BeiDou B1I and B2a (the newer half)
};

struct Seen {
  int number;
  int elevation;
  int azimuth;
  int cn0[2];  // per band; -1: in view but not tracked (empty field)
  bool has_second;
};

std::string two_digits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// One GSV series for one signal: up to four satellites a message, the signal
// ID after the last group.
void gsv_series(std::vector<std::string>* out, const std::string& talker, const std::vector<Seen>& view, int band,
                char signal_id) {
  std::vector<const Seen*> listed;
  for (const auto& s : view)
    if (band == 0 || s.has_second) listed.push_back(&s);
  int total = std::max<int>(1, (static_cast<int>(listed.size()) + 3) / 4);
  for (int m = 0; m < total; ++m) {
    std::string gsv = talker + "GSV," + std::to_string(total) + "," + std::to_string(m + 1) + "," +
                      two_digits(static_cast<int>(listed.size()));
    for (std::size_t k = static_cast<std::size_t>(m) * 4; k < listed.size() && k < static_cast<std::size_t>(m) * 4 + 4;
         ++k) {
      const Seen& s = *listed[k];
      char group[40];
      std::snprintf(group, sizeof group, ",%02d,%02d,%03d,", s.number, s.elevation, s.azimuth);
      gsv += group;
      if (s.cn0[band] >= 0) gsv += two_digits(s.cn0[band]);
    }
    gsv += ",";
    gsv += signal_id;
    out->push_back(sentence(gsv));
  }
}

}  // namespace

std::vector<std::string> Sky::multiband_epoch(double t, std::time_t utc, int hundredths) const {
  std::vector<std::vector<Seen>> views;
  std::vector<std::vector<int>> used;
  int used_total = 0;
  for (std::size_t ci = 0; ci < constellations_.size() && ci < std::size(kSystems); ++ci) {
    const MultibandSystem& sys = kSystems[ci];
    const auto& satellites = constellations_[ci].satellites;
    std::vector<Seen> view;
    std::vector<int> use;
    for (std::size_t i = 0; i < satellites.size(); ++i) {
      const Satellite& s = satellites[i];
      // The same pass over the sky and the same first-band signal as epoch(),
      // so the fix, its GGA and the satellites used agree with it.
      const Position p = where(s, t);
      if (!p.in_view) continue;
      const int first = p.cn0;
      // GLONASS as receivers send it, 65-96 (here slots 1-24); the others
      // numbered from 1 within each system, as NMEA 4.11 does for Galileo
      // and BeiDou, so the same numbers recur across systems: 1-36, GPS 1-32
      // (under GP, 33 and up are SBAS satellites).
      const bool glonass = ci == 1;
      const int range = ci == 0 ? 32 : glonass ? 24 : 36;
      int number = static_cast<int>((i * 7 + ci * 5) % range) + 1 + (glonass ? 64 : 0);
      bool has_second = sys.second_every == 0 || i % static_cast<std::size_t>(sys.second_every) != 0;
      int second = -1;
      if (first >= 0) {
        double wobble = 1.5 * std::sin(2 * kPi * t / 27.0 + s.wobble * 3.0);
        second = jittered_cn0(p.signal + sys.second.offset_db + wobble, std::lround(t) + s.id + 1);
        second = second < 15 ? -1 : offset_cn0(second);  // too weak to track on the second band
      }
      view.push_back(Seen{number, p.elevation, p.azimuth, {first, second}, has_second});
      if (first >= 30 && use.size() < 12) use.push_back(number);
    }
    used_total += static_cast<int>(use.size());
    views.push_back(std::move(view));
    used.push_back(std::move(use));
  }

  // GGA and RMC as in the single-band output, then per system its GSA and
  // the GSV series of its two signals.
  std::vector<std::string> out = position_sentences(t, utc, hundredths, used_total);
  const bool fix = used_total >= 4;
  const double hdop = 0.5 + 6.0 / std::max(used_total, 1);
  for (std::size_t ci = 0; ci < views.size(); ++ci) {
    const MultibandSystem& sys = kSystems[ci];
    std::string gsa = std::string("GNGSA,A,") + (fix ? "3" : "1");
    for (int i = 0; i < 12; ++i)
      gsa += "," + (i < static_cast<int>(used[ci].size()) ? two_digits(used[ci][i]) : std::string());
    char dops[64];
    std::snprintf(dops, sizeof dops, ",%.2f,%.2f,%.2f,%c", hdop * 1.6, hdop, hdop * 1.3, sys.system_id);
    gsa += dops;
    out.push_back(sentence(gsa));

    const std::string talker = constellations_[ci].talker;
    gsv_series(&out, talker, views[ci], 0, sys.first.signal_id);
    gsv_series(&out, talker, views[ci], 1, sys.second.signal_id);
  }
  return out;
}

}  // namespace velmora::demo
