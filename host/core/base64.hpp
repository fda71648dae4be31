// Base64 (RFC 4648, with padding): how raw bytes travel inside the command
// bridge's JSON texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

std::string base64_encode(const std::uint8_t* data, std::size_t size);

// The bytes of `text`, or nothing when it is not base64: a character outside
// the alphabet, a length that is not a multiple of four, padding anywhere but
// at the end. White space is not allowed either.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace velmora
