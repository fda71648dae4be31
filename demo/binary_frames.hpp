// The simulated receiver's binary output: UBX frames (NAV-PVT, NAV-SAT) and
// RTCM 3 frames (1005, 1077) made from the same epoch as its NMEA sentences,
// each with a correct check.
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

// NAV-PVT (92 bytes of payload) and NAV-SAT (every satellite in view) from an
// epoch's sentences (GGA, RMC, GSA, GSV as the sky makes them) at `utc`.
std::string ubx_nav_pvt(const std::vector<std::string>& sentences, std::time_t utc);
std::string ubx_nav_sat(const std::vector<std::string>& sentences, std::time_t utc);

// RTCM 3 1005 (the station's position) and 1077 (GPS observations of the
// tracked GPS satellites, L1 C/A) for an epoch.
std::string rtcm_1005();
std::string rtcm_1077(const std::vector<std::string>& sentences, std::time_t utc);

struct BinaryOutput {
  bool ubx = false;       // NAV-PVT after RMC and NAV-SAT after the last sentence
  bool ubx_only = false;  // NAV-PVT and NAV-SAT, no NMEA at all
  bool rtcm = false;      // 1005 every fifth second and 1077 every second, first in the epoch
  bool any() const { return ubx || ubx_only || rtcm; }
};

// One epoch's bytes: the chosen frames that fit `budget` bytes beside GGA
// and RMC (the first frame always goes), then the sentences of the epoch that
// fit what is left (as
// fit_to_budget chooses them) with the frames between them. With
// `strip_newlines` the sentences lose their CR LF; the frames stay whole.
std::string epoch_with_frames(const std::vector<std::string>& sentences, const BinaryOutput& output,
                              std::time_t utc, std::size_t budget, bool strip_newlines);

}  // namespace velmora::demo
