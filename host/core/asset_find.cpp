// Finding an entry of the asset store: no decoding here, so a build without a
// Brotli decoder (the Windows program, whose web view decodes) can use it.
#include <algorithm>

#include "core/assets.hpp"

namespace velmora {

const AssetEntry* AssetStore::find(std::string_view key) const {
  if (entries == nullptr || count == 0) return nullptr;
  const AssetEntry* end = entries + count;
  const AssetEntry* it = std::lower_bound(
      entries, end, key, [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == end || it->key != key) return nullptr;
  return it;
}

}  // namespace velmora
