// The embedded asset store: Brotli streams keyed by Asset key ("/index.html").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora {

struct AssetEntry {
  std::string_view key;                    // "/" + path relative to the page folder
  const std::uint8_t* data;                // one complete Brotli stream
  std::size_t size;
  // The file's first bytes as they are before compression (up to
  // kContentSniffLength), kept at build time so that the content type can be
  // told without decoding the stream.
  const std::uint8_t* head = nullptr;
  std::size_t head_size = 0;
};

struct AssetStore {
  const AssetEntry* entries = nullptr;     // sorted by key, byte for byte
  std::size_t count = 0;

  // Finds the entry and decodes its whole stream into a new buffer. A stream
  // that cannot be decoded counts as absent.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;

  // The entry of `key`, or nullptr: its stored stream, not decoded.
  const AssetEntry* find(std::string_view key) const;
};

}  // namespace velmora
