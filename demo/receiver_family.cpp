#include "receiver_family.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "binary_frames.hpp"
#include "nmea_sky.hpp"

namespace velmora::demo {
namespace {

// Longer frames or lines than anything a program sends a receiver are noise.
constexpr std::size_t kLongestFrame = 1024;
constexpr std::size_t kLongestLine = 255;

constexpr unsigned kBauds[] = {4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

std::uint32_t get_le(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

void put_le(std::string& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A text field of a fixed length, padded with NULs.
std::string padded(const std::string& text, std::size_t length) {
  std::string out = text.substr(0, length);
  out.resize(length, '\0');
  return out;
}

std::optional<unsigned> whole_number(std::string_view text) {
  unsigned v = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// ---- u-blox ----------------------------------------------------------------

constexpr std::uint8_t kCfg = 0x06, kMon = 0x0A, kAck = 0x05;
constexpr std::uint32_t kKeyRateMeas = 0x30210001;       // CFG-RATE-MEAS, U2 ms
constexpr std::uint32_t kKeyUart1Baudrate = 0x40520001;  // CFG-UART1-BAUDRATE, U4

std::string ack(bool accepted, const Message& m) {
  return ubx_frame(kAck, accepted ? 0x01 : 0x00, std::string{static_cast<char>(m.message_class), static_cast<char>(m.message_id)});
}

std::string mon_ver(Family family) {
  const bool m8 = family == Family::ublox8;
  std::string p = padded(m8 ? "ROM CORE 3.01 (107888)" : "EXT CORE 1.00 (f10c36)", 30);
  p += padded(m8 ? "00080000" : "00190000", 10);
  const std::vector<std::string> extensions =
      m8 ? std::vector<std::string>{"FWVER=SPG 3.01", "PROTVER=18.00", "MOD=NEO-M8N", "GPS;GLO;GAL;BDS"}
         : std::vector<std::string>{"ROM BASE 0x118B2060", "FWVER=HPG 1.13", "PROTVER=27.11", "MOD=ZED-F9P",
                                    "GPS;GLO;GAL;BDS", "QZSS"};
  for (const auto& e : extensions) p += padded(e, 30);
  return ubx_frame(kMon, 0x04, p);
}

// The shortest measurement interval each generation runs at.
unsigned shortest_ms(Family family) { return family == Family::ublox8 ? 50 : 25; }

Answer ublox_cfg(Family family, const Message& m, const Settings& settings) {
  Answer a;
  const std::string& p = m.payload;
  bool accepted = false;
  switch (m.message_id) {
    case 0x00:  // CFG-PRT
      if (p.size() <= 1) {
        // A poll: the UART's settings (8N1, UBX and NMEA in and out).
        std::string prt;
        put_le(prt, 1, 1);
        put_le(prt, 0, 1);
        put_le(prt, 0, 2);
        put_le(prt, 0x08C0, 4);
        put_le(prt, settings.baud, 4);
        put_le(prt, 0x0003, 2);
        put_le(prt, 0x0003, 2);
        put_le(prt, 0, 2);
        put_le(prt, 0, 2);
        a.reply = ubx_frame(kCfg, 0x00, prt);
        accepted = true;
      } else if (p.size() == 20) {
        const auto port = static_cast<unsigned char>(p[0]);
        const std::uint32_t baud = get_le(p, 8, 4);
        if (port != 1) {
          accepted = true;  // another port: nothing changes on this line
        } else if (switchable_baud(baud)) {
          accepted = true;
          if (baud != settings.baud) a.baud = baud;
        }
      }
      break;
    case 0x01:  // CFG-MSG: which messages go out, and how often
      accepted = p.size() == 3 || p.size() == 8;
      break;
    case 0x04:  // CFG-RST: the receiver restarts instead of acknowledging
      if (p.size() == 4) {
        const std::uint32_t mask = get_le(p, 0, 2);
        a.restart = mask == 0x0000 ? Restart::hot : mask == 0xFFFF ? Restart::cold : Restart::warm;
        return a;
      }
      break;
    case 0x08:  // CFG-RATE
      if (p.empty()) {
        std::string rate;
        put_le(rate, settings.epoch_ms, 2);
        put_le(rate, 1, 2);
        put_le(rate, 1, 2);  // aligned to GPS time
        a.reply = ubx_frame(kCfg, 0x08, rate);
        accepted = true;
      } else if (p.size() == 6) {
        const std::uint32_t meas = get_le(p, 0, 2), nav = get_le(p, 2, 2);
        if (meas >= shortest_ms(family) && nav >= 1 && nav <= 127 && meas * nav <= 65535) {
          accepted = true;
          a.epoch_ms = meas * nav;
        }
      }
      break;
    case 0x09:  // CFG-CFG: save, clear or load the configuration
      accepted = p.size() == 12 || p.size() == 13;
      break;
    case 0x24:  // CFG-NAV5
      accepted = p.size() == 36;
      break;
    case 0x3E:  // CFG-GNSS
      accepted = p.size() >= 4 && (p.size() - 4) % 8 == 0;
      break;
    case 0x8A: {  // CFG-VALSET: generation 9 and later
      if (family != Family::ublox || p.size() < 4 || static_cast<unsigned char>(p[0]) > 1) break;
      const unsigned layers = static_cast<unsigned char>(p[1]);
      if ((layers & 0x07) == 0) break;
      std::optional<unsigned> epoch_ms, baud;
      bool well_formed = true;
      std::size_t at = 4;
      while (well_formed && at < p.size()) {
        if (p.size() - at < 4) {
          well_formed = false;
          break;
        }
        const std::uint32_t key = get_le(p, at, 4);
        static constexpr std::size_t kSizes[] = {0, 1, 1, 2, 4, 8, 0, 0};
        const std::size_t size = kSizes[(key >> 28) & 0x07];
        at += 4;
        if (size == 0 || p.size() - at < size) {
          well_formed = false;
          break;
        }
        if (key == kKeyRateMeas) {
          const std::uint32_t ms = get_le(p, at, 2);
          if (ms < shortest_ms(family)) well_formed = false;
          epoch_ms = ms;
        } else if (key == kKeyUart1Baudrate) {
          const std::uint32_t rate = get_le(p, at, 4);
          if (!switchable_baud(rate)) well_formed = false;
          baud = rate;
        }
        at += size;
      }
      if (!well_formed) break;  // nothing of a refused message is applied
      accepted = true;
      if (layers & 0x01) {  // the running configuration; BBR and flash take effect at the next start
        a.epoch_ms = epoch_ms;
        if (baud && *baud != settings.baud) a.baud = baud;
      }
      break;
    }
    default:
      break;
  }
  if (!accepted) {
    a.epoch_ms.reset();
    a.baud.reset();
    a.reply.clear();
  }
  a.reply += ack(accepted, m);
  return a;
}

Answer ublox(Family family, const Message& m, const Settings& settings) {
  if (!m.ubx) return {};  // text is not taken
  if (m.message_class == kCfg) return ublox_cfg(family, m, settings);
  if (m.message_class == kMon && m.message_id == 0x04) {
    // MON-VER: the poll is answered; a whole MON-VER sent back is not a command.
    return m.payload.empty() ? Answer{mon_ver(family), {}, {}, {}} : Answer{};
  }
  if (m.message_class == kAck) return {};
  return Answer{ack(false, m), {}, {}, {}};
}

// ---- MediaTek and Airoha ------------------------------------------------------

// A "$PMTK..." or "$PAIR..." sentence: its command number and parameters.
struct Sentence {
  std::string command;  // three digits, as sent
  std::vector<std::string> parameters;
  bool checksum_ok = false;
};

std::optional<Sentence> read_sentence(const std::string& line, std::string_view prefix) {
  if (line.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::size_t star = line.find('*');
  const std::string body = line.substr(1, star == std::string::npos ? std::string::npos : star - 1);
  Sentence s;
  std::size_t from = 0;
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t comma = body.find(',', from);
    fields.push_back(body.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  s.command = fields[0].substr(prefix.size() - 1);
  if (s.command.size() != 3 || !std::all_of(s.command.begin(), s.command.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  s.parameters.assign(fields.begin() + 1, fields.end());
  if (star != std::string::npos && line.size() == star + 3) {
    unsigned char sum = 0;
    for (unsigned char c : body) sum ^= c;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    std::string given = line.substr(star + 1);
    std::transform(given.begin(), given.end(), given.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
    s.checksum_ok = given == hex;
  }
  return s;
}

Answer mtk(const Message& m) {
  if (m.ubx) return {};
  auto s = read_sentence(m.payload, "$PMTK");
  if (!s) return {};
  auto flag = [&](int f) { return sentence("PMTK001," + s->command + "," + std::to_string(f)); };
  if (!s->checksum_ok) return Answer{flag(0), {}, {}, {}};
  const unsigned command = *whole_number(s->command);
  const auto& params = s->parameters;
  Answer a;
  switch (command) {
    case 101:
    case 102:
    case 103:
    case 104:  // hot, warm, cold, full cold: no acknowledgement, the start-up line once restarted
      a.restart = command == 101 ? Restart::hot : command == 102 ? Restart::warm : Restart::cold;
      a.reply = sentence("PMTK010,001");
      return a;
    case 220: {
      auto ms = params.size() == 1 ? whole_number(params[0]) : std::nullopt;
      if (!ms || *ms < 100 || *ms > 10000) return Answer{flag(0), {}, {}, {}};
      return Answer{flag(3), *ms, {}, {}};
    }
    case 251: {
      auto baud = params.size() == 1 ? whole_number(params[0]) : std::nullopt;
      if (!baud || !switchable_baud(*baud)) return Answer{flag(0), {}, {}, {}};
      return Answer{flag(3), {}, *baud, {}};
    }
    case 605:
      return Answer{sentence("PMTK705,AXN_5.1.7_3333_19020118,0027,SIM-MTK,1.0"), {}, {}, {}};
    // Output, search and power settings: taken without changing this stream.
    case 0:
    case 161:
    case 225:
    case 285:
    case 286:
    case 300:
    case 301:
    case 313:
    case 314:
    case 319:
    case 330:
    case 353:
    case 386:
    case 390:
    case 397:
    case 869:
    case 886:
      return Answer{flag(3), {}, {}, {}};
    default:
      return Answer{flag(1), {}, {}, {}};
  }
}

Answer pair(const Message& m) {
  if (m.ubx) return {};
  auto s = read_sentence(m.payload, "$PAIR");
  if (!s || !s->checksum_ok) return {};  // a sentence that does not check out is not taken
  auto result = [&](int r) { return sentence("PAIR001," + s->command + "," + std::to_string(r)); };
  const unsigned command = *whole_number(s->command);
  const auto& params = s->parameters;
  Answer a;
  switch (command) {
    case 21:
      return Answer{result(0) + sentence("PAIR021,SIM-PAIR_V1.0,S,N,1.0.0"), {}, {}, {}};
    case 50: {
      auto ms = params.size() == 1 ? whole_number(params[0]) : std::nullopt;
      if (!ms || *ms < 100 || *ms > 1000) return Answer{result(4), {}, {}, {}};
      // Still processing, then done.
      return Answer{result(1) + result(0), *ms, {}, {}};
    }
    case 864: {
      std::optional<unsigned> baud;
      if (params.size() == 3 && params[0] == "0" && params[1] == "0") baud = whole_number(params[2]);
      if (!baud || !switchable_baud(*baud)) return Answer{result(4), {}, {}, {}};
      return Answer{result(0), {}, *baud, {}};
    }
    case 4:
    case 5:
    case 6:
    case 7:  // hot, warm, cold, full cold
      a.reply = result(0);
      a.restart = command == 4 ? Restart::hot : command == 5 ? Restart::warm : Restart::cold;
      return a;
    // Saving the settings, output, search and navigation settings: taken
    // without changing this stream.
    case 62:
    case 66:
    case 70:
    case 80:
    case 382:
    case 400:
    case 410:
    case 511:
    case 513:
    case 752:
      return Answer{result(0), {}, {}, {}};
    default:
      return Answer{result(3), {}, {}, {}};
  }
}

}  // namespace

std::optional<Family> family_named(std::string_view name) {
  if (name == "ublox") return Family::ublox;
  if (name == "ublox8") return Family::ublox8;
  if (name == "mtk") return Family::mtk;
  if (name == "pair") return Family::pair;
  return std::nullopt;
}

bool switchable_baud(unsigned baud) { return std::find(std::begin(kBauds), std::end(kBauds), baud) != std::end(kBauds); }

std::vector<Message> MessageSplitter::feed(std::string_view bytes) {
  buffer_.append(bytes);
  std::vector<Message> out;
  std::size_t at = 0;
  while (at < buffer_.size()) {
    const unsigned char c = static_cast<unsigned char>(buffer_[at]);
    if (c == 0xB5) {
      if (buffer_.size() - at < 2) break;
      if (static_cast<unsigned char>(buffer_[at + 1]) != 0x62) {
        ++at;
        continue;
      }
      if (buffer_.size() - at < 6) break;
      const std::size_t length = get_le(buffer_, at + 4, 2);
      if (length > kLongestFrame) {
        ++at;
        continue;
      }
      if (buffer_.size() - at < length + 8) break;
      std::uint8_t a = 0, b = 0;
      for (std::size_t i = at + 2; i < at + 6 + length; ++i) {
        a = static_cast<std::uint8_t>(a + static_cast<unsigned char>(buffer_[i]));
        b = static_cast<std::uint8_t>(b + a);
      }
      if (static_cast<unsigned char>(buffer_[at + 6 + length]) != a ||
          static_cast<unsigned char>(buffer_[at + 7 + length]) != b) {
        ++at;  // not a frame after all: look for the next one inside it
        continue;
      }
      Message m;
      m.ubx = true;
      m.message_class = static_cast<std::uint8_t>(buffer_[at + 2]);
      m.message_id = static_cast<std::uint8_t>(buffer_[at + 3]);
      m.payload = buffer_.substr(at + 6, length);
      out.push_back(std::move(m));
      at += length + 8;
    } else if (c == '$') {
      std::size_t end = at + 1;
      while (end < buffer_.size() && buffer_[end] != '\n' && buffer_[end] != '\r' &&
             static_cast<unsigned char>(buffer_[end]) >= 0x20 && static_cast<unsigned char>(buffer_[end]) < 0x7F &&
             buffer_[end] != '$')
        ++end;
      if (end == buffer_.size()) {
        if (end - at > kLongestLine) at = end;  // no line ending in sight: noise
        break;
      }
      if (buffer_[end] == '\n' || buffer_[end] == '\r') {
        if (end - at <= kLongestLine) out.push_back(Message{false, 0, 0, buffer_.substr(at, end - at)});
        at = end + 1;
      } else {
        at = end;  // broken off by a byte no sentence holds, or by the next '$'
      }
    } else {
      ++at;
    }
  }
  buffer_.erase(0, at);
  return out;
}

Answer answer(Family family, const Message& message, const Settings& settings) {
  switch (family) {
    case Family::ublox:
    case Family::ublox8:
      return ublox(family, message, settings);
    case Family::mtk:
      return mtk(message);
    case Family::pair:
      return pair(message);
  }
  return {};
}

}  // namespace velmora::demo
