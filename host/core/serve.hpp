// The serve routine: a request URL in, a complete response out. Pure: it reads
// only the constant asset store and allocates what it returns.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/assets.hpp"

namespace velmora {

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // exactly two
  std::vector<std::uint8_t> body;
  std::string content_type() const;
};

// Paths longer than this (in bytes, as they stand in the URL) are answered
// with 414 and a short text, before anything is decoded or copied.
inline constexpr std::size_t kMaxPathLength = 16384;

// `method` only decides whether a body is sent: a HEAD request gets the
// status and headers of the GET answer and an empty body.
Response serve(const AssetStore& store, std::string_view page_origin, std::string_view url,
               std::string_view method = "GET");

}  // namespace velmora
