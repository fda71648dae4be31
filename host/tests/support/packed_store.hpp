// Files packed for a test's asset store as the build packs the page: each one
// compressed with Brotli (at a middle quality, to keep tests quick: the decoder
// takes any); raw streams (corrupt ones, say) go in as given.
#pragma once

#include <brotli/encode.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/asset_fixture.hpp"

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

struct PackedFile {
  std::string key;
  std::string content;
};
struct RawStream {
  std::string key;
  std::vector<std::uint8_t> stream;
};

inline std::vector<FixtureStore::Entry> packed(const std::vector<PackedFile>& files,
                                               const std::vector<RawStream>& raw_streams = {}) {
  std::vector<FixtureStore::Entry> entries;
  for (const auto& f : files) entries.push_back({f.key, brotli(f.content)});
  for (const auto& s : raw_streams) entries.push_back({s.key, s.stream});
  return entries;
}

}  // namespace velmora::testing
