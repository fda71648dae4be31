// The serve routine over stored streams, for a web view that decodes Brotli
// itself: no decoder is linked.
#include "core/serve.hpp"

namespace velmora {

Response serve_stored(const AssetStore& store, std::string_view page_origin,
                      std::string_view url,
                      std::string_view method) {
  return serve_from(store, page_origin, url,
                    [](const AssetStore& s, std::string_view key) -> std::optional<FetchedAsset> {
                      const AssetEntry* entry = s.find(key);
                      if (entry == nullptr) return std::nullopt;
                      return FetchedAsset{{entry->data, entry->data + entry->size},
                                          BodyEncoding::brotli,
                                          {entry->head, entry->head_size}};
                    },
                    method);
}

}  // namespace velmora
