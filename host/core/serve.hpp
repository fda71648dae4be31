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

Response serve(const AssetStore& store, std::string_view page_origin, std::string_view url);

}  // namespace velmora
