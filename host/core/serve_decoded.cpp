// The serve routine over decoded files, as the Linux web view gets them. This
// file and assets.cpp are the parts of the core that need a Brotli decoder.
#include "core/serve.hpp"

namespace velmora {

Response serve(const AssetStore& store, std::string_view page_origin, std::string_view url,
               std::string_view method) {
  return serve_from(store, page_origin, url,
                    [](const AssetStore& s, std::string_view key) -> std::optional<FetchedAsset> {
                      auto bytes = s.lookup(key);
                      if (!bytes) return std::nullopt;
                      return FetchedAsset{std::move(*bytes), BodyEncoding::identity, {}};
                    },
                    method);
}

}  // namespace velmora
