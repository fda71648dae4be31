// Permission grants: the finished list of operations that pages of the page
// origin in the window `main` may call, and the query the dispatcher asks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

// When a scope entry applies, by the program named in the request (`with`).
//   std::monostate  -> no condition given: applies when no program is named
//   bool            -> true: always; false: never
//   std::string     -> applies when `with` equals that name exactly
using AppCondition = std::variant<std::monostate, bool, std::string>;

struct ScopeEntry {
  std::string url_pattern;
  AppCondition app;
};

struct GrantScope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct Grant {
  std::string group;                     // e.g. "window", "link"
  std::string operation;                 // the command name the page sends
  std::vector<std::string> windows;      // window label patterns ("main")
  bool local_only = true;                // only requests from the page origin
  GrantScope scope;                      // the grant's own scope (empty here)
};

struct Grants {
  std::vector<Grant> list;
  // Scope attached to a whole group (the link-opening group's URL list).
  std::vector<std::pair<std::string, GrantScope>> group_scopes;
};

// Is `operation`, requested by `window`, from the page origin or not, granted?
// Returns the scope that applies (the grant's own entries plus its group's) or
// nothing when no grant covers the request.
std::optional<GrantScope> query_grant(const Grants& grants, std::string_view operation,
                                      std::string_view window, bool from_page_origin);

}  // namespace velmora
