// The serve routine: a request URL in, a complete response out. Pure: it reads
// only the constant asset store and allocates what it returns.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/assets.hpp"

namespace velmora {

// How a response body is encoded: the file itself, or the store's Brotli
// stream for a web view that decodes it (sent with "Content-Encoding: br").
enum class BodyEncoding { identity, brotli };

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // exactly two
  std::vector<std::uint8_t> body;
  BodyEncoding encoding = BodyEncoding::identity;
  std::string content_type() const;
};

// Bodies decoded: the file's bytes (HTML read as UTF-8).
Response serve(const AssetStore& store, std::string_view page_origin, std::string_view url);

// Bodies as stored: the entry's Brotli stream unchanged, encoding brotli (the
// 500 response stays plain text). The content type comes from the entry's
// first bytes kept at build time. Needs no Brotli decoder.
Response serve_stored(const AssetStore& store, std::string_view page_origin, std::string_view url);

// One file as the serve routine gets it from the store.
struct FetchedAsset {
  std::vector<std::uint8_t> bytes;
  BodyEncoding encoding = BodyEncoding::identity;
  std::span<const std::uint8_t> head;  // first decoded bytes, when `bytes` is a stream
};
using AssetFetch = std::optional<FetchedAsset> (*)(const AssetStore& store, std::string_view key);

// The routine itself, over either way of reading the store.
Response serve_from(const AssetStore& store, std::string_view page_origin, std::string_view url,
                    AssetFetch fetch);

}  // namespace velmora
