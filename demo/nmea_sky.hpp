// The simulated receiver's sky and position: NMEA 0183 sentences for one
// epoch (one second) from GPS, GLONASS, Galileo and BeiDou.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace velmora::demo {

// "$" + body + "*" + two hex digits of the XOR of body's bytes + CR LF.
std::string sentence(const std::string& body);

class Sky {
 public:
  explicit Sky(unsigned seed);

  // GGA and RMC (talker GN), then per constellation GSA and its GSV
  // messages, each sentence ending in CR LF. `t` is seconds since start;
  // `utc` gives the time and date fields.
  std::vector<std::string> epoch(double t, std::time_t utc) const;

  // The same sky as a multi-band receiver following NMEA 4.11 reports it:
  // GGA and RMC as above, then per constellation a GNGSA with its system ID
  // (field 18) and one GSV series per signal, the signal ID after the last
  // group: GPS 1 (L1 C/A) and 7 (L5-I), GLONASS 1 (L1 OF) and 3 (L2 OF),
  // Galileo 7 (E1) and 1 (E5a), BeiDou 1 (B1I) and 5 (B2a). Satellites are
  // numbered 1-36 within each system (GPS 1-32), so the same numbers recur
  // across them.
  std::vector<std::string> multiband_epoch(double t, std::time_t utc) const;

 private:
  struct Satellite {
    int id;
    double phase;   // where it is in its pass over the sky
    double period;  // seconds for a full cycle (half of it above the horizon)
    double azimuth0;
    double wobble;  // phase of the signal's rise and fall
    double peak;    // highest elevation of its passes, degrees
  };
  struct Constellation {
    const char* talker;
    std::vector<Satellite> satellites;
  };
  std::vector<Constellation> constellations_;
};

// The lowest of the usual rates (4800, 9600, 19200, 38400, ...) whose line
// carries a whole multi-band epoch (up to about 1,900 bytes) within the
// receiver's budget of 90% of baud / 10 bytes a second; --help and the
// README say it.
constexpr unsigned kMultibandLowestBaud = 38400;

// The sentences of `all` that a line of `budget` bytes per second carries,
// in priority order (the first ones always; a whole GSV series, messages 1 to
// n of one talker, or of one talker and signal, or nothing of it), so a slow
// line drops detail rather than tearing lines.
std::vector<std::string> fit_to_budget(const std::vector<std::string>& all, std::size_t budget);

// What a receiver's bytes look like when read at the wrong rate: mostly
// bytes above 0x7F and stray characters, line feeds kept so lines show.
std::string garble(const std::string& bytes, unsigned* state);

}  // namespace velmora::demo
