// How the simulated receiver answers what a program writes to it, as each
// family of receivers does: u-blox (UBX frames; generation 9 and later, or
// generation 8), MediaTek ($PMTK sentences) and Airoha ($PAIR sentences).
// Pure: bytes in, replies and changes of the receiver's settings out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::demo {

enum class Family { ublox, ublox8, mtk, pair };

// "ublox", "ublox8", "mtk", "pair".
std::optional<Family> family_named(std::string_view name);

enum class Restart { hot, warm, cold };

// One message a program wrote: a UBX frame with a good checksum, or a line
// of text beginning with '$' (without its CR LF).
struct Message {
  bool ubx = false;
  std::uint8_t message_class = 0, message_id = 0;
  std::string payload;  // UBX payload, or the whole text line
};

// Cuts a program's bytes into messages. Bytes between messages, UBX frames
// whose checksum fails and text broken by a byte that is not printable are
// dropped; a partial message waits for the rest, up to a bounded length.
class MessageSplitter {
 public:
  std::vector<Message> feed(std::string_view bytes);

 private:
  std::string buffer_;
};

// What the receiver is set to when a command arrives.
struct Settings {
  unsigned epoch_ms = 1000;  // the time between two epochs
  unsigned baud = 9600;      // its line rate
};

// The receiver's answer to one message.
struct Answer {
  std::string reply;                 // bytes sent back at the current rate (may be empty)
  std::optional<unsigned> epoch_ms;  // a new epoch interval, from now on
  std::optional<unsigned> baud;      // a new line rate, taken once the reply has gone out
  std::optional<Restart> restart;    // drop the fix and search again
};

// The family's answer to `message` (nothing at all for a message the family
// does not speak).
Answer answer(Family family, const Message& message, const Settings& settings);

// The rates a receiver switches its line to on request.
bool switchable_baud(unsigned baud);

}  // namespace velmora::demo
