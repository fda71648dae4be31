// The simulated receiver's sky and position: NMEA 0183 sentences for one
// epoch (one second) from GPS, GLONASS, Galileo and BeiDou. Satellites cross
// the sky at their orbits' pace (a pass lasts hours); the antenna stands
// still, its fix scattering by a metre or so, or drives round a circle.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::demo {

// "$" + body + "*" + two hex digits of the XOR of body's bytes + CR LF.
std::string sentence(const std::string& body);

// An obstruction: satellites in the azimuth sector from `from_azimuth`
// clockwise to `to_azimuth` (degrees, both included; 300-60 crosses north)
// and below `below_elevation` are in view but not tracked.
struct SkyMask {
  int from_azimuth, to_azimuth, below_elevation;
  bool hides(int azimuth, int elevation) const;
};

// "AZ1-AZ2:EL", e.g. "90-180:30" (azimuths 0-360, elevation 0-90).
std::optional<SkyMask> parse_sky_mask(std::string_view text);

// What the receiver knows while it searches for a fix after a restart.
enum class Search {
  done,       // tracking: the fix as the sky gives it
  known_sky,  // hot or warm start: satellites in view, none tracked yet
  blank_sky,  // cold start: nothing in view
};

struct SkyOptions {
  // Drive round a circle of 320 m radius at about 6.5 knots; otherwise the
  // antenna stands still and only its fix scatters.
  bool moving = false;
  // How many times faster than the real sky the satellites move (1: a GPS
  // satellite takes about 12 hours round its orbit).
  double sky_speed = 1.0;
  // Obstructions hiding satellites behind them.
  std::vector<SkyMask> masks;
  // Added to every C/N0 (dB-Hz; negative for a poor antenna or a long
  // cable), which stays at 0 or above.
  int cn0_offset_db = 0;
};

class Sky {
 public:
  explicit Sky(unsigned seed, SkyOptions options = {});

  // GGA and RMC (talker GN), then per constellation GSA and its GSV
  // messages, each sentence ending in CR LF. `t` is seconds since start;
  // `utc` and `hundredths` (of its second) give the time and date fields.
  std::vector<std::string> epoch(double t, std::time_t utc, int hundredths = 0) const;

  // The same sky as a multi-band receiver following NMEA 4.11 reports it:
  // GGA and RMC as above, then per constellation a GNGSA with its system ID
  // (field 18) and one GSV series per signal, the signal ID after the last
  // group: GPS 1 (L1 C/A) and 7 (L5-I), GLONASS 1 (L1 OF) and 3 (L2 OF),
  // Galileo 7 (E1) and 1 (E5a), BeiDou 1 (B1I) and 5 (B2a). GLONASS
  // satellites are numbered 65-96 as receivers send them; GPS (1-32),
  // Galileo and BeiDou (1-36) are numbered from 1 within each system, so the
  // same numbers recur across them.
  std::vector<std::string> multiband_epoch(double t, std::time_t utc, int hundredths = 0) const;

  // While searching, GGA and RMC carry no position (quality 0, status V)
  // and no satellite is used.
  void set_search(Search search) { search_ = search; }
  Search search() const { return search_; }

 private:
  struct Satellite {
    int id;
    double phase;   // where it is in its pass over the sky
    double period;  // seconds for a full cycle (half of it above the horizon)
    double azimuth0;  // where it rises, degrees
    double wobble;  // phase of the signal's rise and fall
    double peak;    // highest elevation of its passes, degrees
  };
  struct Constellation {
    const char* talker;
    std::vector<Satellite> satellites;
  };
  // Where a satellite is at `t` and its first band's C/N0 (-1: in view but
  // not tracked); `in_view` is false below the horizon.
  struct Position {
    bool in_view;
    int elevation, azimuth, cn0;
    double signal;  // the C/N0 before it is rounded, for a second band
  };
  Position where(const Satellite& s, double t) const;
  // A tracked signal's C/N0 with the options' offset (-1 stays -1).
  int offset_cn0(int cn0) const;
  // GGA and RMC for `used_total` satellites in use (a fix from 4 up).
  std::vector<std::string> position_sentences(double t, std::time_t utc, int hundredths, int used_total) const;

  SkyOptions options_;
  Search search_ = Search::done;
  std::vector<Constellation> constellations_;
  // The scatter of a still antenna's fix: a few slow swings per axis.
  struct Swing {
    double amplitude_m, period_s, phase;
  };
  std::vector<Swing> north_, east_, up_;
};

// A C/N0 in whole dB-Hz that differs from the previous epoch's: `signal`
// rounded to an even value, plus one in every other epoch (`epoch` counts
// whole seconds), so each bar moves every second.
int jittered_cn0(double signal, long epoch);

// The lowest of the usual rates (4800, 9600, 19200, 38400, ...) whose line
// carries a whole multi-band epoch (up to about 1,650 bytes) within the
// receiver's budget of 90% of baud / 10 bytes a second; --help and the
// README say it.
constexpr unsigned kMultibandLowestBaud = 19200;

// The sentences of `all` that a line of `budget` bytes per second carries,
// in priority order (the first ones always; a whole GSV series, messages 1 to
// n of one talker, or of one talker and signal, or nothing of it), so a slow
// line drops detail rather than tearing lines.
std::vector<std::string> fit_to_budget(const std::vector<std::string>& all, std::size_t budget);

// What a receiver's bytes look like when read at the wrong rate: mostly
// bytes above 0x7F and stray characters, line feeds kept so lines show.
std::string garble(const std::string& bytes, unsigned* state);

}  // namespace velmora::demo
