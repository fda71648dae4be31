// A small asset store built in a test from entries given as they are stored:
// the stream and, where the test needs it, the file's first bytes kept beside
// it. packed_store.hpp compresses files into such entries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/assets.hpp"

namespace velmora::testing {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class FixtureStore {
 public:
  struct Entry {
    std::string key;
    std::vector<std::uint8_t> stream;
    std::string head = {};  // the file's first bytes, when the test stores them
  };

  explicit FixtureStore(std::vector<Entry> entries) {
    for (Entry& e : entries) {
      keys_.push_back(std::move(e.key));
      streams_.push_back(std::move(e.stream));
      heads_.push_back(std::move(e.head));
      const std::string& head = heads_.back();
      entries_.push_back(AssetEntry{keys_.back(), streams_.back().data(), streams_.back().size(),
                                    head.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(head.data()),
                                    head.size()});
    }
    // The store is searched by key, byte for byte.
    std::sort(entries_.begin(), entries_.end(),
              [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
    store_ = AssetStore{entries_.data(), entries_.size()};
  }
  FixtureStore(const FixtureStore&) = delete;
  FixtureStore& operator=(const FixtureStore&) = delete;

  const AssetStore& store() const { return store_; }

 private:
  std::deque<std::string> keys_;  // deques: the entries point into these
  std::deque<std::vector<std::uint8_t>> streams_;
  std::deque<std::string> heads_;
  std::vector<AssetEntry> entries_;
  AssetStore store_;
};

}  // namespace velmora::testing
