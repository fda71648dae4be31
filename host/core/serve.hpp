// The serve routine: a request URL in, a complete response out. Pure: it reads
// only the constant asset store and allocates what it returns.
#pragma once

#include <cstddef>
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

// Paths longer than this (in bytes, as they stand in the URL) are answered
// with 414 and a short text, before anything is decoded or copied.
inline constexpr std::size_t kMaxPathLength = 16384;

// Bodies decoded: the file's bytes (HTML read as UTF-8). In every form of the
// routine `method` only decides whether a body is sent: a HEAD request gets
// the status and headers of the GET answer and an empty body.
Response serve(const AssetStore& store, std::string_view page_origin, std::string_view url,
               std::string_view method = "GET");

// Bodies as stored: the entry's Brotli stream unchanged, encoding brotli (the
// 500 response stays plain text). The content type comes from the entry's
// first bytes kept at build time. Needs no Brotli decoder.
Response serve_stored(const AssetStore& store, std::string_view page_origin, std::string_view url,
                      std::string_view method = "GET");

// One file as the serve routine gets it from the store.
struct FetchedAsset {
  std::vector<std::uint8_t> bytes;
  BodyEncoding encoding = BodyEncoding::identity;
  std::span<const std::uint8_t> head;  // first decoded bytes, when `bytes` is a stream
};
using AssetFetch = std::optional<FetchedAsset> (*)(const AssetStore& store, std::string_view key);

// The routine itself, over either way of reading the store.
Response serve_from(const AssetStore& store, std::string_view page_origin, std::string_view url,
                    AssetFetch fetch, std::string_view method = "GET");

}  // namespace velmora
