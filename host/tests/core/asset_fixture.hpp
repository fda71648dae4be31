// A small asset store built in a test: each file is compressed with Brotli
// (at a middle quality, to keep tests quick: the decoder takes any); raw
// streams (e.g. corrupt ones) go in as given.
#pragma once

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/assets.hpp"

namespace velmora::testing {

inline std::vector<std::uint8_t> brotli(std::string_view raw) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class FixtureStore {
 public:
  struct File {
    std::string key;
    std::string content;
  };
  struct Stream {
    std::string key;
    std::vector<std::uint8_t> stream;
  };

  explicit FixtureStore(const std::vector<File>& files, const std::vector<Stream>& raw_streams = {}) {
    for (const auto& f : files) add(f.key, brotli(f.content));
    for (const auto& s : raw_streams) add(s.key, s.stream);
    std::sort(entries_.begin(), entries_.end(),
              [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
    store_ = AssetStore{entries_.data(), entries_.size()};
  }
  FixtureStore(const FixtureStore&) = delete;
  FixtureStore& operator=(const FixtureStore&) = delete;

  const AssetStore& store() const { return store_; }

 private:
  void add(const std::string& key, std::vector<std::uint8_t> stream) {
    keys_.push_back(key);
    streams_.push_back(std::move(stream));
    entries_.push_back(AssetEntry{keys_.back(), streams_.back().data(), streams_.back().size()});
  }

  std::deque<std::string> keys_;  // deque: the entries point into these
  std::deque<std::vector<std::uint8_t>> streams_;
  std::vector<AssetEntry> entries_;
  AssetStore store_;
};

}  // namespace velmora::testing
