/*
 * Answers a permission query by scanning the grant list in order; the first grant that fits
 * decides, and its scope is returned together with its group's entries.
 */
#include "core/grants.hpp"

#include <algorithm>

namespace velmora {

std::optional<GrantScope> query_grant(const Grants& grants, std::string_view operation,
                                      std::string_view window, bool from_page_origin) {
  for (const Grant& grant : grants.list) {
    if (grant.operation != operation) continue;
    if (grant.local_only && !from_page_origin) continue;
    // Window patterns are plain labels here.
    if (std::find(grant.windows.begin(), grant.windows.end(), window) == grant.windows.end()) continue;

    // Extends a copy, so the shared grants stay unchanged. An empty scope still means granted,
    // unlike nothing.
    GrantScope scope = grant.scope;
    for (const auto& [group, group_scope] : grants.group_scopes) {
      if (group != grant.group) continue;
      scope.allow.insert(scope.allow.end(), group_scope.allow.begin(), group_scope.allow.end());
      scope.deny.insert(scope.deny.end(), group_scope.deny.begin(), group_scope.deny.end());
    }
    return scope;
  }
  return std::nullopt;
}

}  // namespace velmora
