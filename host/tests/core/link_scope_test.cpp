// Link-opening rules: glob patterns, the scope lists with their application
// conditions, and the whole decision for an `open_link` request.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "core/config.hpp"
#include "core/link_scope.hpp"

namespace velmora {
namespace {

using Program = std::optional<std::string>;

// Leaving app out gives the default condition. The LinkScope rows show its meaning: the entry
// applies only when the request names no program.
ScopeEntry entry(std::string pattern, AppCondition app = {}) {
  return ScopeEntry{std::move(pattern), std::move(app)};
}

// The scope the program ships with: four schemes, no program named, nothing denied.
GrantScope shipped_scope() {
  // The first list allows and the second denies. Each pattern begins with a lower-case scheme and
  // ends in a star, so whatever follows the scheme is accepted.
  return GrantScope{{entry("mailto:*"), entry("tel:*"), entry("http://*"), entry("https://*")}, {}};
}

TEST(Glob, MatchesTheWholeTextCaseSensitively) {
  struct Row {
    const char* pattern;
    std::string text;
    bool match;
  };
  // A star spans any run, slashes and nothing included, and a question mark takes one character
  // rather than one byte, so the two bytes of é match a single one. In a set, ! or ^ in front
  // negates, a ] placed first and a - placed last stand for themselves, and a [ that is never
  // closed is an ordinary character. The row with 10000 times 'a' has no b to find: trying each
  // placement of the three a's would take over 10^11 attempts, so the matcher must not backtrack
  // naively.
  const Row rows[] = {
      {"https://*", "https://example.com/a/b?c=d#e", true},
      {"https://*", "https://", true},
      {"http://*", "https://example.com", false},
      {"https://*", "HTTPS://example.com", false},
      {"https://*", " https://example.com", false},
      {"https://example.com", "https://example.com/x", false},
      {"example", "https://example.com", false},
      {"*.com", "https://example.com", true},
      {"*.com", "https://example.com.evil.net", false},
      {"https://*.example.com/*", "https://a.b.example.com/x/y", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**", "", true},
      {"", "", true},
      {"", "a", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "abbc", false},
      {"a?c", "a/c", true},
      {"a?c", "a\xC3\xA9" "c", true},  // one character, two bytes
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[a-z]1", "q1", true},
      {"[a-z]1", "Q1", false},
      {"[!a]b", "ab", false},
      {"[!a]b", "cb", true},
      {"[^a-c]", "b", false},
      {"[^a-c]", "d", true},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"[", "[", true},
      {"a[b", "a[b", true},
      {"a[b", "ab", false},
      {"*[0-9]", "tel:12345", true},
      {"*[0-9]", "tel:1234x", false},
      {"*a*a*a*b", std::string(10000, 'a'), false},
      {"https://*", "https://" + std::string(10000, 'x'), true},
  };
  for (const Row& row : rows) {
    // Cut to 40 bytes so that the long texts do not flood the failure output.
    SCOPED_TRACE(std::string("pattern '") + row.pattern + "' text '" + row.text.substr(0, 40) + "'");
    EXPECT_EQ(glob_match(row.pattern, row.text), row.match);
  }
}

TEST(LinkScope, DeniedBeforeAllowedWithApplicationConditions) {
  const GrantScope with_denial{{entry("https://*")}, {entry("https://ads.example.com/*")}};
  // The condition true applies with or without a program, and false switches an entry off, so
  // tel:123 is refused although its pattern fits. The denied tracker entry carries true and
  // therefore wins even when lynx is named.
  const GrantScope always_and_never{{entry("https://*", true), entry("tel:*", false)},
                                    {entry("*tracker*", true)}};
  // A text condition applies only when exactly that program is named. For curl, https is denied,
  // but mailto still passes because the denied pattern does not fit it. With no program or with
  // chromium, no https entry applies, and a URL that nothing allows is refused.
  const GrantScope per_program{{entry("https://*", std::string("firefox")), entry("mailto:*", true)},
                               {entry("https://*", std::string("curl"))}};
  struct Row {
    const char* label;
    // A reference, so the scopes are named locals declared before the rows.
    const GrantScope& scope;
    const char* url;
    // Empty when the request names no program. That differs from any name, even inAppBrowser,
    // which gets no special treatment at this level.
    Program program;
    bool allowed;
  };
  const GrantScope shipped = shipped_scope();
  const Row rows[] = {
      {"https", shipped, "https://example.com/support", {}, true},
      {"http", shipped, "http://example.com", {}, true},
      {"mailto", shipped, "mailto:help@example.com", {}, true},
      {"tel", shipped, "tel:+15551234", {}, true},
      {"ftp refused", shipped, "ftp://example.com/file", {}, false},
      {"file refused", shipped, "file:///etc/passwd", {}, false},
      {"javascript refused", shipped, "javascript:alert(1)", {}, false},
      {"upper-case scheme as sent", shipped, "HTTPS://example.com", {}, false},
      {"bare scheme word", shipped, "https", {}, false},
      {"program named, no condition given", shipped, "https://example.com", "firefox", false},
      {"inAppBrowser is a program name here", shipped, "https://example.com", "inAppBrowser", false},
      {"denied entry wins", with_denial, "https://ads.example.com/x", {}, false},
      {"beside the denied entry", with_denial, "https://example.com/ads.example.com/", {}, true},
      {"true applies without program", always_and_never, "https://a.example", {}, true},
      {"true applies with any program", always_and_never, "https://a.example", "lynx", true},
      {"denied with true", always_and_never, "https://a.example/tracker", "lynx", false},
      {"false never applies", always_and_never, "tel:123", {}, false},
      {"named program matches", per_program, "https://a.example", "firefox", true},
      {"program names compare exactly", per_program, "https://a.example", "Firefox", false},
      {"other program", per_program, "https://a.example", "chromium", false},
      {"named program, none sent", per_program, "https://a.example", {}, false},
      {"denied for one program", per_program, "https://a.example", "curl", false},
      {"true beside program entries", per_program, "mailto:a@b.example", "curl", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(scope_allows(row.scope, row.url, row.program), row.allowed);
  }
}

// Grants shaped like the shipped ones: `open_link` for the window `main`,
// local pages only, with the link group's URL list.
Grants link_grants(GrantScope group_scope) {
  Grants grants;
  // Both grants leave their own scope empty and share the group name "link", under which the URL
  // list is stored. query_grant() joins the two by that name, so a different spelling in either
  // place would leave open_link granted with nothing allowed.
  grants.list.push_back(Grant{"link", "open_link", {"main"}, true, {}});
  grants.list.push_back(Grant{"link", "reveal_item_in_dir", {"main"}, true, {}});
  grants.group_scopes.emplace_back("link", std::move(group_scope));
  return grants;
}

TEST(OpenLink, DecisionFollowsGrantsArgumentsAndScope) {
  const Grants shipped = link_grants(shipped_scope());
  // The condition true lets any program through, which is needed to reach the rows where a named
  // program is accepted.
  const Grants any_program = link_grants(GrantScope{{entry("https://*", true)}, {}});
  const std::string page(kPageOrigin);
  const std::string wrap_url = "invalid args `url` for command `open_link`: ";
  const std::string long_url = "https://example.com/" + std::string(10000, 'q');
  struct Row {
    const char* label;
    // One row passes Grants{}, a temporary. Brace initialisation of this aggregate extends its
    // life to that of rows; giving Row a constructor would end that and leave the reference
    // dangling.
    const Grants& grants;
    std::string origin;
    std::string window;
    std::variant<Json, Bytes> args;
    // What to open (url, program) or the failure.
    std::variant<LinkOpen, Error> expected;
  };
  const Row rows[] = {
      {"support link", shipped, page, "main", Json{{"url", "https://example.com/support"}},
       LinkOpen{"https://example.com/support", {}}},
      {"with null is no program", shipped, page, "main",
       Json{{"url", "mailto:a@example.com"}, {"with", nullptr}}, LinkOpen{"mailto:a@example.com", {}}},
      {"other origin", shipped, "https://evil.example", "main", Json{{"url", "https://example.com"}},
       Error{"NotAllowedError", "Command open_link not allowed by ACL"}},
      {"origin differing only in case", shipped, "VELMORA://asset.localhost", "main",
       Json{{"url", "https://example.com"}}, Error{"NotAllowedError", "Command open_link not allowed by ACL"}},
      {"other window", shipped, page, "second", Json{{"url", "https://example.com"}},
       Error{"NotAllowedError", "Command open_link not allowed by ACL"}},
      {"no grants at all", Grants{}, page, "main", Json{{"url", "https://example.com"}},
       Error{"NotAllowedError", "Command open_link not allowed by ACL"}},
      {"ftp refused", shipped, page, "main", Json{{"url", "ftp://example.com/f"}},
       Error{"NotAllowedError", "Not allowed to open url ftp://example.com/f"}},
      {"refusal names the program", shipped, page, "main",
       Json{{"url", "https://example.com"}, {"with", "firefox"}},
       Error{"NotAllowedError", "Not allowed to open url https://example.com with firefox"}},
      {"program allowed by condition", any_program, page, "main",
       Json{{"url", "https://example.com"}, {"with", "firefox"}}, LinkOpen{"https://example.com", "firefox"}},
      {"inAppBrowser opens with the default handler", any_program, page, "main",
       Json{{"url", "https://example.com"}, {"with", "inAppBrowser"}}, LinkOpen{"https://example.com", {}}},
      {"url missing", shipped, page, "main", Json::object(),
       Error{"TypeError", wrap_url + "command open_link missing required key url"}},
      {"url not a string", shipped, page, "main", Json{{"url", 7}},
       Error{"TypeError", wrap_url + "invalid type: integer `7`, expected a string"}},
      {"with not a string", shipped, page, "main", Json{{"url", "https://example.com"}, {"with", true}},
       Error{"TypeError", "invalid args `with` for command `open_link`: invalid type: boolean `true`, expected a string"}},
      {"raw bytes", shipped, page, "main", Bytes{1, 2, 3},
       Error{"TypeError", wrap_url + "command open_link expected a value for key url but the IPC "
                                     "call used a bytes payload"}},
      {"spaces and quotes kept", shipped, page, "main", Json{{"url", "https://example.com/a b'\"c"}},
       LinkOpen{"https://example.com/a b'\"c", {}}},
      {"shell syntax kept", shipped, page, "main",
       Json{{"url", "https://example.com/;$(touch /tmp/x)`id`|&>"}},
       LinkOpen{"https://example.com/;$(touch /tmp/x)`id`|&>", {}}},
      {"newline kept", shipped, page, "main", Json{{"url", "https://example.com/\nrm -rf /"}},
       LinkOpen{"https://example.com/\nrm -rf /", {}}},
      {"long url kept", shipped, page, "main", Json{{"url", long_url}}, LinkOpen{long_url, {}}},
      {"shell syntax before the scheme refused", shipped, page, "main",
       Json{{"url", "$(id)https://example.com"}},
       Error{"NotAllowedError", "Not allowed to open url $(id)https://example.com"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    CommandRequest request{"open_link", row.args, row.origin, row.window};
    const auto decision = decide_open_link(row.grants, kPageOrigin, request);
    // get_if gives null when the row holds an Error, which leads to the other branch.
    if (const auto* want = std::get_if<LinkOpen>(&row.expected)) {
      // The message after the assertion is built only on failure, the one case in which error()
      // may be read. The same holds in reverse below, where decision->url is read only if a value
      // is there.
      ASSERT_TRUE(decision) << decision.error().message;
      EXPECT_EQ(decision->url, want->url);
      EXPECT_EQ(decision->program, want->program);
    } else {
      ASSERT_FALSE(decision) << "would open " << decision->url;
      // Compares the whole error, so the right name with a different message still fails.
      EXPECT_EQ(decision.error(), std::get<Error>(row.expected));
    }
  }
}

}  // namespace
}  // namespace velmora
