#include "core/navigation.hpp"

namespace velmora {

bool within_page_origin(std::string_view url, std::string_view page_origin) {
  if (page_origin.empty() || !url.starts_with(page_origin)) return false;
  // "velmora://asset.localhost.example/" or "…localhost:8080/" is another host.
  const std::string_view rest = url.substr(page_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace velmora
