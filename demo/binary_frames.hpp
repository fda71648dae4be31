// The simulated receiver's binary output: UBX frames (NAV-PVT, NAV-SAT,
// NAV-SIG, NAV-DOP, NAV-STATUS, MON-RF, MON-VER) and RTCM 3 frames (1005,
// 1033, MSM7 for GPS, GLONASS, Galileo and BeiDou) made from the same epoch
// as its NMEA sentences, each with a correct check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace velmora::demo {

// 0xB5 0x62, class, id, payload length (little-endian), payload, and the
// 8-bit Fletcher checksum over class..payload.
std::string ubx_frame(std::uint8_t message_class, std::uint8_t message_id, const std::string& payload);

// 0xD3, six zero bits and a 10-bit payload length, payload (at most 1023
// bytes), and the CRC-24Q over header and payload, most significant first.
std::string rtcm3_frame(const std::string& payload);

// NAV-PVT (92 bytes of payload), NAV-SAT (every satellite in view), NAV-SIG
// (every signal tracked: the GSV series' signal IDs, the first band's when a
// series has none; Galileo E1 as E1 C and, 2 dB weaker, E1 B), NAV-DOP (the
// first GSA's DOPs) and NAV-STATUS (the fix; `t` seconds since the
// simulation started gives the time since start-up) from an epoch's
// sentences (GGA, RMC, GSA, GSV as the sky makes them) at `utc`.
std::string ubx_nav_pvt(const std::vector<std::string>& sentences, std::time_t utc);
std::string ubx_nav_sat(const std::vector<std::string>& sentences, std::time_t utc);
std::string ubx_nav_sig(const std::vector<std::string>& sentences, std::time_t utc);
std::string ubx_nav_dop(const std::vector<std::string>& sentences, std::time_t utc);
std::string ubx_nav_status(const std::vector<std::string>& sentences, double t, std::time_t utc);
// MON-RF (one RF block, antenna OK) and MON-VER (its versions, module and
// GNSS in the new "KEY=value" style).
std::string ubx_mon_rf(double t);
std::string ubx_mon_ver();

// RTCM 3 1005 (the station's position), 1033 (its antenna and receiver),
// and MSM7 (1077 GPS, 1087 GLONASS, 1097 Galileo, 1127 BeiDou) of the
// satellites and signals tracked in an epoch.
std::string rtcm_1005();
std::string rtcm_1033();
std::string rtcm_msm7(int message, const std::vector<std::string>& sentences, std::time_t utc);
std::string rtcm_1077(const std::vector<std::string>& sentences, std::time_t utc);

struct BinaryOutput {
  // NAV-PVT after RMC; NAV-SAT, NAV-SIG, NAV-DOP and NAV-STATUS after the
  // last sentence, then MON-RF every fifth second and MON-VER at the start
  // and every 30 s.
  bool ubx = false;
  bool ubx_only = false;  // the same frames, no NMEA at all
  // First in the epoch: 1005 and 1033 every fifth second, the four MSM7
  // every second.
  bool rtcm = false;
  bool any() const { return ubx || ubx_only || rtcm; }
};

// One epoch's bytes, `t` seconds after the simulation started: the chosen
// frames that fit `budget` bytes beside GGA and RMC (the first frame always
// goes; by worth: NAV-PVT, 1005, 1077, NAV-SAT, the other MSM7, 1033, then
// the rest), then the sentences of the epoch that fit what is left (as
// fit_to_budget chooses them) with the frames between them. With
// `strip_newlines` the sentences lose their CR LF; the frames stay whole.
std::string epoch_with_frames(const std::vector<std::string>& sentences, const BinaryOutput& output, double t,
                              std::time_t utc, std::size_t budget, bool strip_newlines);

}  // namespace velmora::demo
