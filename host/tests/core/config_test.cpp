// The compiled-in configuration, the version text and the permission grants.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/config.hpp"
#include "core/dispatch.hpp"
#include "core/grants.hpp"
#include "core/link_scope.hpp"
#include "tools/page_assets.hpp"

namespace velmora {
namespace {

// The context carries the page files and the icon the program hands in, not
// ones of its own.
TEST(Config, AssemblyKeepsThePageFilesAndIconItIsHanded) {
  const AssetStore store;
  // One pixel of four bytes, matching the 1 by 1 icon below.
  const std::uint8_t rgba[4] = {1, 2, 3, 4};
  const Icon icon{1, 1, rgba, sizeof rgba};
  const auto ctx = assemble_context(store, icon);
  ASSERT_TRUE(ctx);
  // Addresses are compared here and for the icon's pixels, not contents, so a context that copied
  // either would fail. It follows that the store and the pixels must outlive the context.
  EXPECT_EQ(ctx->assets, &store);
  EXPECT_EQ(ctx->default_icon.rgba, rgba);
  EXPECT_EQ(ctx->default_icon.size, sizeof rgba);
  // One window to open at start, `main`, which the grants are for.
  ASSERT_EQ(ctx->config.windows.size(), 1u);
  EXPECT_EQ(ctx->config.windows[0].label, "main");
  EXPECT_TRUE(ctx->config.windows[0].create);
}

// The program says the version the package, the menu entry and the Windows
// resources are built with.
TEST(Config, TheVersionIsTheBuildsVersion) {
  const auto ctx = assemble_context(page_assets(), default_window_icon());
  ASSERT_TRUE(ctx);
  // The expected text comes from the build through a macro, so a version typed separately into the
  // configuration would be caught once the two differ.
  EXPECT_EQ(ctx->config.version_text, VELMORA_TEST_VERSION);
  // The text and the parsed numbers are separate fields and must agree.
  EXPECT_EQ(parse_version(ctx->config.version_text), ctx->version);
}

TEST(Config, VersionTextMustBeMajorMinorPatch) {
  struct Case {
    const char* text;
    // Empty when the text must be refused. Three plain numbers joined by two dots are required:
    // signs, spaces, suffixes and empty parts all fail. 99999999999 has the right form but exceeds
    // 32 bits, and is refused rather than wrapped.
    std::optional<Version> version;
  };
  const Case cases[] = {
      {"2.0.3", Version{2, 0, 3}},
      {"10.20.30", Version{10, 20, 30}},
      {"0.0.0", Version{0, 0, 0}},
      {"2.0", std::nullopt},
      {"2.0.3.4", std::nullopt},
      {"", std::nullopt},
      {"..", std::nullopt},
      {"2..3", std::nullopt},
      {"a.b.c", std::nullopt},
      {"2.0.3 ", std::nullopt},
      {" 2.0.3", std::nullopt},
      {"-2.0.3", std::nullopt},
      {"+2.0.3", std::nullopt},
      {"2.0.3-beta", std::nullopt},
      {"99999999999.0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version(c.text), c.version);
    // The third argument replaces the built-in version text, and a text that does not parse must
    // make the whole assembly fail instead of yielding a context with a zero version.
    const auto ctx = assemble_context(page_assets(), default_window_icon(), c.text);
    // Stopping here on a mismatch keeps the dereference of c.version below valid, since a context
    // then implies an expected version.
    ASSERT_EQ(ctx.has_value(), c.version.has_value());
    if (ctx) EXPECT_EQ(ctx->version, *c.version);
  }
}

// Every granted operation, as a component's command, reaches its handler from
// the window `main` of the page origin, and from nowhere else; each is granted
// once.
TEST(Grants, EachGrantedOperationPassesOnlyForMainFromThePageOrigin) {
  // The grants are copied out of a temporary context; a reference to them would dangle after this
  // statement. The dispatcher takes their address, so they are declared before it.
  const Grants grants = assemble_context(page_assets(), default_window_icon())->grants;
  Dispatcher dispatcher(std::string(kPageOrigin), &grants);
  Component everything;
  // One component claims each granted name, so a refusal can only come from the checks and not
  // from a missing handler.
  for (const Grant& g : grants.list) everything.commands.push_back(g.operation);
  everything.handle = [](const CommandRequest&, Responder respond) {
    respond(CommandReply::success("ran"));
  };
  dispatcher.register_component(std::move(everything));
  // Folds a reply into one comparable value: the handler's "ran" on success, or the error's name
  // on failure. Returning value straight after dispatch() works because the handler above responds
  // before it returns.
  auto reply_to = [&](const std::string& name, const char* origin, const char* window) {
    Json value;
    dispatcher.dispatch({name, Json::object(), origin, window}, [&](CommandReply reply) {
      value = reply.ok ? reply.value : reply.value["name"];
    });
    return value;
  };
  std::set<std::string> operations;
  for (const Grant& g : grants.list) {
    SCOPED_TRACE(g.operation);
    // insert() reports false in second when the name is already in the set, which is how a
    // repeated grant shows up.
    EXPECT_TRUE(operations.insert(g.operation).second) << "granted twice";
    // The lambda takes a C string, so data() is usable here only as long as the text of
    // kPageOrigin ends in a zero byte.
    EXPECT_EQ(reply_to(g.operation, kPageOrigin.data(), "main"), "ran");
    EXPECT_EQ(reply_to(g.operation, kPageOrigin.data(), "second"), "NotAllowedError");
    EXPECT_EQ(reply_to(g.operation, "https://example.com", "main"), "NotAllowedError");
  }
  // The loop would pass on an empty list, so two operations that must be granted are named
  // outright.
  EXPECT_TRUE(operations.count("open_link") && operations.count("reveal_item_in_dir"));
}

// Links open for the four schemes of the link group's list, whatever the
// rest of the address, and for nothing else.
TEST(Grants, LinksOpenForMailTelephoneAndTheWebOnly) {
  const Grants grants = assemble_context(page_assets(), default_window_icon())->grants;
  struct Row { const char* url; bool opens; };
  const Row rows[] = {
      {"mailto:help@example.com", true}, {"tel:+15551234", true},
      {"http://example.com/", true},     {"https://example.com/a?b#c", true},
      {"ftp://example.com/", false},     {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},    {"HTTPS://example.com/", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const CommandRequest request{"open_link", Json{{"url", row.url}}, std::string(kPageOrigin), "main"};
    EXPECT_EQ(decide_open_link(grants, kPageOrigin, request).has_value(), row.opens);
  }
}

TEST(Grants, QueryGrantsOnlyLocalRequestsFromMain) {
  const Grants grants = assemble_context(page_assets(), default_window_icon())->grants;
  struct Case {
    const char* name;
    const char* operation;
    const char* window;
    bool from_page_origin;
    bool granted;
    // Both link operations expect 4 because the URL list belongs to their group, not to either
    // grant. The window query expects 0: it is granted and merely has no scope.
    std::size_t allowed;  // scope entries returned with the grant
  };
  const Case cases[] = {
      {"link open, local, main", "open_link", "main", true, true, 4},
      {"reveal, local, main", "reveal_item_in_dir", "main", true, true, 4},
      {"window query, local, main", "window_title", "main", true, true, 0},
      {"link open from another origin", "open_link", "main", false, false, 0},
      {"window query from another origin", "window_title", "main", false, false, 0},
      {"link open from another window", "open_link", "settings", true, false, 0},
      {"window labels are exact", "open_link", "Main", true, false, 0},
      {"the app's own command has no grant", "greet", "main", true, false, 0},
      {"operation names are exact", "OPEN_LINK", "main", true, false, 0},
      {"no operation", "", "main", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty optional means no grant, while a scope with empty lists means granted without
    // entries. Callers must not confuse the two.
    const auto scope = query_grant(grants, c.operation, c.window, c.from_page_origin);
    ASSERT_EQ(scope.has_value(), c.granted);
    if (scope) {
      EXPECT_EQ(scope->allow.size(), c.allowed);
      EXPECT_TRUE(scope->deny.empty());
    }
  }
  for (const Grant& g : grants.list) {
    SCOPED_TRACE(g.operation);
    EXPECT_TRUE(query_grant(grants, g.operation, "main", true));
    EXPECT_FALSE(query_grant(grants, g.operation, "main", false));
  }
}

TEST(Grants, ScopeIsTheGrantsOwnFollowedByItsGroups) {
  Grants grants;
  // The fields are group, operation, windows, local-only flag and the grant's own scope, whose
  // first list allows and second denies.
  grants.list.push_back(Grant{"g", "op", {"main"}, true, GrantScope{{{"own:*", true}}, {{"no:*", false}}}});
  grants.list.push_back(Grant{"h", "anywhere", {"main"}, false, {}});
  // Group scopes are tied to grants by name: "g" belongs to the first grant, "other" to none.
  // std::string is spelled out because a bare literal also converts to bool, which is another kind
  // of condition.
  grants.group_scopes.emplace_back("g", GrantScope{{{"group:*", std::string("prog")}}, {}});
  grants.group_scopes.emplace_back("other", GrantScope{{{"other:*", {}}}, {}});

  const auto scope = query_grant(grants, "op", "main", true);
  ASSERT_TRUE(scope);
  // Two entries, the grant's own first and then its group's; a third would mean that the scope of
  // "other" had leaked in.
  ASSERT_EQ(scope->allow.size(), 2u);
  EXPECT_EQ(scope->allow[0].url_pattern, "own:*");
  EXPECT_EQ(scope->allow[1].url_pattern, "group:*");
  EXPECT_EQ(std::get<std::string>(scope->allow[1].app), "prog");
  ASSERT_EQ(scope->deny.size(), 1u);
  EXPECT_EQ(scope->deny[0].url_pattern, "no:*");
  // A grant that is not local-only answers any origin.
  EXPECT_TRUE(query_grant(grants, "anywhere", "main", false));
}

}  // namespace
}  // namespace velmora
