// How the simulated receiver answers a program's commands as each family of
// receivers does: makers' published commands in, the bytes and changes of
// settings a real receiver of that family gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "binary_frames.hpp"
#include "receiver_family.hpp"

namespace velmora::demo {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

std::string le(std::uint32_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// CFG-VALSET: version 0, layers, two reserved bytes, then key/value pairs.
std::string valset(int layers, const std::string& pairs) {
  return ubx_frame(0x06, 0x8A, bytes({0, layers, 0, 0}) + pairs);
}

// CFG-PRT for UART1 (port 1): 8N1, UBX and NMEA in and out, at `baud`.
std::string cfg_prt(int port, std::uint32_t baud) {
  return ubx_frame(0x06, 0x00,
                   bytes({port, 0}) + le(0, 2) + le(0x08C0, 4) + le(baud, 4) + le(3, 2) + le(3, 2) + le(0, 4));
}

const std::string kMonVerPoll = bytes({0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34});
const std::string kCfgRate10Hz = bytes({0xB5, 0x62, 0x06, 0x08, 0x06, 0x00, 0x64, 0x00, 0x01, 0x00, 0x01, 0x00, 0x7A, 0x12});
const std::string kCfgRstCold = bytes({0xB5, 0x62, 0x06, 0x04, 0x04, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0x0E, 0x61});
const std::string kAckRate = bytes({0xB5, 0x62, 0x05, 0x01, 0x02, 0x00, 0x06, 0x08, 0x16, 0x3F});
const std::string kNakValset = bytes({0xB5, 0x62, 0x05, 0x00, 0x02, 0x00, 0x06, 0x8A, 0x97, 0xBC});

struct Case {
  const char* name;
  Family family;
  std::string in;
  std::string reply;
  std::optional<unsigned> epoch_ms = std::nullopt;
  std::optional<unsigned> baud = std::nullopt;
  std::optional<Restart> restart = std::nullopt;
};

// Everything the receiver does for `in`, fed as a program writes it.
Answer run(Family family, const std::string& in, const Settings& settings = {}) {
  MessageSplitter splitter;
  Answer all;
  for (const auto& m : splitter.feed(in)) {
    Answer a = answer(family, m, settings);
    all.reply += a.reply;
    if (a.epoch_ms) all.epoch_ms = a.epoch_ms;
    if (a.baud) all.baud = a.baud;
    if (a.restart) all.restart = a.restart;
  }
  return all;
}

TEST(ReceiverFamily, AnswersEachFamilysCommands) {
  const Case cases[] = {
      // MediaTek
      {"mtk rate", Family::mtk, "$PMTK220,100*2F\r\n", "$PMTK001,220,3*30\r\n", 100},
      {"mtk baud", Family::mtk, "$PMTK251,57600*2C\r\n", "$PMTK001,251,3*36\r\n", {}, 57600},
      {"mtk hot start", Family::mtk, "$PMTK101*32\r\n", "$PMTK010,001*2E\r\n", {}, {}, Restart::hot},
      {"mtk cold start", Family::mtk, "$PMTK103*30\r\n", "$PMTK010,001*2E\r\n", {}, {}, Restart::cold},
      {"mtk identity", Family::mtk, "$PMTK605*31\r\n", "$PMTK705,AXN_5.1.7_3333_19020118,0027,SIM-MTK,1.0*0B\r\n"},
      {"mtk output setting", Family::mtk, "$PMTK314,0,1,0,1,1,5,0,0,0,0,0,0,0,0,0,0,0,0,0*2C\r\n",
       "$PMTK001,314,3*36\r\n"},
      {"mtk bad checksum", Family::mtk, "$PMTK220,100*2E\r\n", "$PMTK001,220,0*33\r\n"},
      {"mtk no checksum", Family::mtk, "$PMTK220,100\r\n", "$PMTK001,220,0*33\r\n"},
      {"mtk rate out of range", Family::mtk, "$PMTK220,5*2B\r\n", "$PMTK001,220,0*33\r\n"},
      {"mtk odd baud", Family::mtk, "$PMTK251,12345*29\r\n", "$PMTK001,251,0*35\r\n"},
      {"mtk unknown", Family::mtk, "$PMTK999*3B\r\n", "$PMTK001,999,1*3B\r\n"},
      {"mtk ignores UBX", Family::mtk, kCfgRate10Hz + kMonVerPoll, ""},
      {"mtk ignores PAIR", Family::mtk, "$PAIR021*39\r\n", ""},
      // Airoha
      {"pair identity", Family::pair, "$PAIR021*39\r\n", "$PAIR001,021,0*38\r\n$PAIR021,SIM-PAIR_V1.0,S,N,1.0.0*43\r\n"},
      {"pair rate", Family::pair, "$PAIR050,100*22\r\n", "$PAIR001,050,1*3F\r\n$PAIR001,050,0*3E\r\n", 100},
      {"pair rate out of range", Family::pair, "$PAIR050,5*26\r\n", "$PAIR001,050,4*3A\r\n"},
      {"pair baud", Family::pair, "$PAIR864,0,0,115200*1B\r\n", "$PAIR001,864,0*31\r\n", {}, 115200},
      {"pair odd baud", Family::pair, "$PAIR864,0,0,12345*2D\r\n", "$PAIR001,864,4*35\r\n"},
      {"pair cold start", Family::pair, "$PAIR006*3C\r\n", "$PAIR001,006,0*3D\r\n", {}, {}, Restart::cold},
      {"pair save", Family::pair, "$PAIR513*3D\r\n", "$PAIR001,513,0*3C\r\n"},
      {"pair unknown", Family::pair, "$PAIR999*33\r\n", "$PAIR001,999,3*31\r\n"},
      {"pair bad checksum", Family::pair, "$PAIR021*38\r\n", ""},
      {"pair ignores PMTK and UBX", Family::pair, "$PMTK605*31\r\n" + kMonVerPoll, ""},
      // u-blox, generation 9 and 8
      {"ublox rate", Family::ublox, kCfgRate10Hz, kAckRate, 100},
      {"ublox8 rate", Family::ublox8, kCfgRate10Hz, kAckRate, 100},
      {"ublox rate too fast", Family::ublox, ubx_frame(0x06, 0x08, le(10, 2) + le(1, 2) + le(1, 2)),
       ubx_frame(0x05, 0x00, bytes({0x06, 0x08}))},
      {"ublox cold start", Family::ublox, kCfgRstCold, "", {}, {}, Restart::cold},
      {"ublox8 hot start", Family::ublox8, ubx_frame(0x06, 0x04, bytes({0, 0, 2, 0})), "", {}, {}, Restart::hot},
      {"ublox warm start", Family::ublox, ubx_frame(0x06, 0x04, bytes({1, 0, 2, 0})), "", {}, {}, Restart::warm},
      {"ublox valset rate and baud", Family::ublox,
       valset(1, le(0x30210001, 4) + le(200, 2) + le(0x40520001, 4) + le(115200, 4)),
       ubx_frame(0x05, 0x01, bytes({0x06, 0x8A})), 200, 115200},
      {"ublox valset to flash only", Family::ublox, valset(4, le(0x30210001, 4) + le(200, 2)),
       ubx_frame(0x05, 0x01, bytes({0x06, 0x8A}))},
      {"ublox valset odd baud refused whole", Family::ublox,
       valset(1, le(0x30210001, 4) + le(200, 2) + le(0x40520001, 4) + le(12345, 4)), kNakValset},
      {"ublox valset cut short", Family::ublox, valset(1, le(0x40520001, 4) + le(115200, 2)), kNakValset},
      {"ublox8 refuses valset", Family::ublox8, valset(1, le(0x30210001, 4) + le(200, 2)), kNakValset},
      {"ublox port baud", Family::ublox, cfg_prt(1, 38400), ubx_frame(0x05, 0x01, bytes({0x06, 0x00})), {}, 38400},
      {"ublox8 port baud", Family::ublox8, cfg_prt(1, 115200), ubx_frame(0x05, 0x01, bytes({0x06, 0x00})), {}, 115200},
      {"ublox other port", Family::ublox8, cfg_prt(3, 115200), ubx_frame(0x05, 0x01, bytes({0x06, 0x00}))},
      {"ublox save", Family::ublox, ubx_frame(0x06, 0x09, le(0, 4) + le(0xFFFF, 4) + le(0, 4) + bytes({0x17})),
       ubx_frame(0x05, 0x01, bytes({0x06, 0x09}))},
      {"ublox unknown CFG", Family::ublox, ubx_frame(0x06, 0x7F, ""), ubx_frame(0x05, 0x00, bytes({0x06, 0x7F}))},
      {"ublox unknown class", Family::ublox8, ubx_frame(0x27, 0x03, ""), ubx_frame(0x05, 0x00, bytes({0x27, 0x03}))},
      {"ublox ignores text", Family::ublox, "$PMTK605*31\r\n$PAIR021*39\r\n", ""},
      {"ublox ignores a bad checksum", Family::ublox, kCfgRate10Hz.substr(0, 13) + "\x13", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = run(c.family, c.in);
    EXPECT_EQ(a.reply, c.reply);
    EXPECT_EQ(a.epoch_ms, c.epoch_ms);
    EXPECT_EQ(a.baud, c.baud);
    EXPECT_EQ(a.restart, c.restart);
  }
}

TEST(ReceiverFamily, MonVerNamesTheReceiver) {
  struct {
    Family family;
    const char* software;
    const char* hardware;
    std::vector<std::string> extensions;
  } cases[] = {
      {Family::ublox, "EXT CORE", "00190000", {"FWVER=HPG 1.13", "PROTVER=27.11", "MOD=ZED-F9P"}},
      {Family::ublox8, "ROM CORE 3.01 (107888)", "00080000", {"FWVER=SPG 3.01", "PROTVER=18.00", "MOD=NEO-M8N"}},
  };
  for (const auto& c : cases) {
    const std::string reply = run(c.family, kMonVerPoll).reply;
    ASSERT_GE(reply.size(), 8u + 40);
    EXPECT_EQ(reply.substr(0, 4), bytes({0xB5, 0x62, 0x0A, 0x04}));
    const std::string payload = reply.substr(6, reply.size() - 8);
    EXPECT_EQ(reply, ubx_frame(0x0A, 0x04, payload));  // its length and checksum hold
    ASSERT_EQ((payload.size() - 40) % 30, 0u);
    EXPECT_EQ(payload.compare(0, std::char_traits<char>::length(c.software), c.software), 0);
    EXPECT_EQ(payload.substr(30, 10), std::string(c.hardware) + std::string(2, '\0'));
    std::vector<std::string> extensions;
    for (std::size_t at = 40; at < payload.size(); at += 30)
      extensions.push_back(payload.substr(at, 30).c_str());  // NUL-padded
    for (const auto& e : c.extensions)
      EXPECT_NE(std::find(extensions.begin(), extensions.end(), e), extensions.end()) << e;
  }
}

TEST(ReceiverFamily, PollsAnswerWithTheSettingsInForce) {
  const Settings settings{200, 38400};
  const Answer rate = run(Family::ublox8, ubx_frame(0x06, 0x08, ""), settings);
  EXPECT_EQ(rate.reply, ubx_frame(0x06, 0x08, le(200, 2) + le(1, 2) + le(1, 2)) + kAckRate);
  const Answer port = run(Family::ublox, ubx_frame(0x06, 0x00, bytes({1})), settings);
  ASSERT_EQ(port.reply.size(), 28u + 10);
  EXPECT_EQ(port.reply.substr(6 + 8, 4), le(38400, 4));
  EXPECT_FALSE(port.baud);
  // Asking for the rate already in force changes nothing.
  EXPECT_FALSE(run(Family::ublox, cfg_prt(1, 38400), settings).baud);
}

TEST(MessageSplitter, FindsCommandsInNoiseAndAcrossWrites) {
  // Noise, a frame with a broken checksum, text cut by a byte no sentence
  // holds, then two good commands, written a byte at a time.
  std::string bad_frame = kCfgRate10Hz;
  bad_frame[8] = 0x02;
  const std::string stream =
      std::string("\x01\xB5\x00garbage", 10) + bad_frame + "$PMTK220,1\x80" + "00*2F\r\n" + kMonVerPoll + "$PMTK605*31\r\n";
  MessageSplitter splitter;
  std::vector<Message> got;
  for (char c : stream)
    for (auto& m : splitter.feed(std::string_view(&c, 1))) got.push_back(std::move(m));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].ubx);
  EXPECT_EQ(got[0].message_class, 0x0A);
  EXPECT_EQ(got[0].message_id, 0x04);
  EXPECT_TRUE(got[0].payload.empty());
  EXPECT_FALSE(got[1].ubx);
  EXPECT_EQ(got[1].payload, "$PMTK605*31");
}

TEST(MessageSplitter, AFloodWithoutLineEndsDoesNotHoldBackTheNextCommand) {
  MessageSplitter splitter;
  const std::string flood = "$" + std::string(100000, 'A');
  EXPECT_TRUE(splitter.feed(flood).empty());
  // A frame claiming more than any command holds is not waited for.
  EXPECT_TRUE(splitter.feed(bytes({0xB5, 0x62, 0x06, 0x8A, 0xFF, 0xFF})).empty());
  const auto got = splitter.feed("\r\n$PAIR021*39\r\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, "$PAIR021*39");
}

}  // namespace
}  // namespace velmora::demo
