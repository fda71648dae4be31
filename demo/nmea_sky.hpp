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

// The sentences of `all` that a line of `budget` bytes per second carries,
// in priority order (the first ones always; a whole constellation's GSV group
// or nothing of it), so a slow line drops detail rather than tearing lines.
std::vector<std::string> fit_to_budget(const std::vector<std::string>& all, std::size_t budget);

// What a receiver's bytes look like when read at the wrong rate: mostly
// bytes above 0x7F and stray characters, line feeds kept so lines show.
std::string garble(const std::string& bytes, unsigned* state);

}  // namespace velmora::demo
