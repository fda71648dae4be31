// The compiled-in configuration, the version text and the permission grants.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/config.hpp"
#include "core/grants.hpp"
#include "tools/page_assets.hpp"

namespace velmora {
namespace {

TEST(Config, AssembledRecordHoldsTheCompiledInValues) {
  const auto ctx = assemble_context(page_assets(), default_window_icon());
  ASSERT_TRUE(ctx);
  const AppConfig& c = ctx->config;
  EXPECT_EQ(c.product_name, "Velmora GPS Live Analyzer");
  EXPECT_EQ(c.version_text, "2.0.3");
  EXPECT_EQ(ctx->version, (Version{2, 0, 3}));
  EXPECT_EQ(c.identifier, "dav.uvuzoveziz.edazorodudoz");
  EXPECT_EQ(c.package_name, "velmora-gps");
  EXPECT_EQ(c.frontend_dist, "../src");
  EXPECT_FALSE(c.csp);
  EXPECT_FALSE(c.freeze_prototype);
  EXPECT_FALSE(c.global_bridge_object);
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/icon.png", "icons/icon.png", "icons/icon.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));

  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.start_page, "index.html");
  EXPECT_EQ(w.title, "Velmora GPS Live Analyzer");
  EXPECT_EQ(w.width, 1400);
  EXPECT_EQ(w.height, 900);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.visible && w.focus && w.decorations);
  EXPECT_FALSE(w.maximized || w.fullscreen || w.transparent || w.always_on_top);
  EXPECT_FALSE(w.zoom_hotkeys);
  EXPECT_TRUE(w.drag_drop_handler && w.autofill);
  EXPECT_FALSE(w.incognito || w.javascript_disabled);

  EXPECT_EQ(ctx->assets, &page_assets());
  EXPECT_EQ(ctx->default_icon.width, 32u);
  EXPECT_EQ(ctx->default_icon.height, 32u);
  EXPECT_EQ(ctx->default_icon.size, 4096u);
  EXPECT_NE(ctx->default_icon.rgba, nullptr);
}

TEST(Config, VersionTextMustBeMajorMinorPatch) {
  struct Case {
    const char* text;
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
    const auto ctx = assemble_context(page_assets(), default_window_icon(), c.text);
    ASSERT_EQ(ctx.has_value(), c.version.has_value());
    if (ctx) EXPECT_EQ(ctx->version, *c.version);
  }
}

TEST(Grants, NinetyFourOperationsForTheWindowMainFromThePageOrigin) {
  const Grants grants = assemble_context(page_assets(), default_window_icon())->grants;
  const std::map<std::string, int> expected = {
      {"app", 8},   {"event", 4}, {"image", 5},    {"menu", 22},  {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}, {"link", 2},
  };
  std::map<std::string, int> counts;
  std::set<std::string> operations;
  for (const Grant& g : grants.list) {
    SCOPED_TRACE(g.operation);
    ++counts[g.group];
    EXPECT_TRUE(operations.insert(g.operation).second) << "granted twice";
    EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(g.local_only);
    EXPECT_TRUE(g.scope.allow.empty() && g.scope.deny.empty());
  }
  EXPECT_EQ(grants.list.size(), 94u);
  EXPECT_EQ(counts, expected);
  EXPECT_TRUE(operations.count("open_link") && operations.count("reveal_item_in_dir"));

  ASSERT_EQ(grants.group_scopes.size(), 1u);
  EXPECT_EQ(grants.group_scopes[0].first, "link");
  const GrantScope& links = grants.group_scopes[0].second;
  std::vector<std::string> patterns;
  for (const ScopeEntry& e : links.allow) {
    patterns.push_back(e.url_pattern);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(e.app)) << e.url_pattern;
  }
  EXPECT_EQ(patterns, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(links.deny.empty());
}

TEST(Grants, QueryGrantsOnlyLocalRequestsFromMain) {
  const Grants grants = assemble_context(page_assets(), default_window_icon())->grants;
  struct Case {
    const char* name;
    const char* operation;
    const char* window;
    bool from_page_origin;
    bool granted;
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
  grants.list.push_back(Grant{"g", "op", {"main"}, true, GrantScope{{{"own:*", true}}, {{"no:*", false}}}});
  grants.list.push_back(Grant{"h", "anywhere", {"main"}, false, {}});
  grants.group_scopes.emplace_back("g", GrantScope{{{"group:*", std::string("prog")}}, {}});
  grants.group_scopes.emplace_back("other", GrantScope{{{"other:*", {}}}, {}});

  const auto scope = query_grant(grants, "op", "main", true);
  ASSERT_TRUE(scope);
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
