// The link-opening rules: glob patterns, the allowed and denied scope lists
// with their application conditions, and the decision for one `open_link`
// request. The Linux launcher only carries out what these decide.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/bridge.hpp"
#include "core/grants.hpp"

namespace velmora {

inline constexpr std::string_view kOpenLinkCommand = "open_link";
// A program name that means "no particular program": the default handler opens the URL.
inline constexpr std::string_view kInAppBrowser = "inAppBrowser";

// Case-sensitive glob match of the whole text: `*` matches any run of
// characters ("/" included), `?` one character, `[abc]`, `[a-z]` one character
// of the class, `[!a]` or `[^a]` one character outside it. Characters are
// Unicode code points of UTF-8 text. A `[` without a closing `]` is literal.
bool glob_match(std::string_view pattern, std::string_view text);

// Does the entry's application condition hold for a request naming `program`
// (nothing when the request names none)?
bool condition_applies(const AppCondition& condition, const std::optional<std::string>& program);

// Denied entries first, then allowed ones; nothing matching is refused.
bool scope_allows(const GrantScope& scope, std::string_view url,
                  const std::optional<std::string>& program);

// "Not allowed to open url {url}", plus " with {program}" when one was named.
std::string refusal_text(std::string_view url, const std::optional<std::string>& program);

// What to open: the URL as received and the program to run it with, or
// nothing for the desktop's default handler for the URL's scheme.
struct LinkOpen {
  std::string url;
  std::optional<std::string> program;
};

// Checks an `open_link` request against the grants of its window and origin,
// reads `url` and `with`, and checks them against the link-opening scope.
// Returns what to open, or why not.
Result<LinkOpen> decide_open_link(const Grants& grants, std::string_view page_origin,
                                  const CommandRequest& request);

}  // namespace velmora
