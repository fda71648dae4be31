// Base64 as the bridge carries raw bytes: the RFC 4648 vectors both ways,
// every byte value through a round trip, and text that is no base64 refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.hpp"

namespace velmora {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, RfcVectorsBothWays) {
  const std::pair<const char*, const char*> rows[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : rows) {
    const auto raw = bytes_of(plain);
    EXPECT_EQ(base64_encode(raw.data(), raw.size()), encoded) << plain;
    EXPECT_EQ(base64_decode(encoded), raw) << encoded;
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256 * 3 + 1; ++i) all.push_back(std::uint8_t((i * 7) & 0xff));
  const std::string text = base64_encode(all.data(), all.size());
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(base64_decode(text), all);
}

TEST(Base64, TextThatIsNoBase64IsRefused) {
  for (const char* text : {"Zg=", "Zm9v!A==", "Zm 9", "Z===", "=Zm9", "Zg==Zm9v", "Zm9v\n", "-_-_"}) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace velmora
