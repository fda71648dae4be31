/*
 * Assembles the program's fixed configuration into one AppContext. The version text is parsed
 * first, and a malformed one ends the assembly before anything else is built. build_config then
 * fills in the application and window settings, while build_grants expands a static table of
 * operation names into one Grant per name and attaches the URL list to the link group. The result
 * owns its strings and lists but only points at the asset store and the icon pixels, so both must
 * outlive it.
 */
#include "core/config.hpp"

#include <array>
#include <charconv>

#include "core/product.hpp"

namespace velmora {

namespace {

// The operations pages of the page origin in the window `main` may call, by
// group. The link launcher's page script sends `open_link`.
struct GroupOps {
  std::string_view group;
  // The arrays behind these lists live as long as the static table that holds them. A GroupOps
  // filled from a temporary list at run time would be left with dangling pointers.
  std::initializer_list<std::string_view> operations;
};

// The array size must follow the number of groups: one group too many does not compile, and one
// too few leaves an empty entry that grants nothing.
const std::array<GroupOps, 10>& granted_operations() {
  static const std::array<GroupOps, 10> table = {{
      {"app",
       {"app_name", "app_version", "app_identifier", "app_shell_version", "app_bundle_type",
        "app_supports_multiple_windows", "app_add_listener", "app_remove_listener"}},
      {"event", {"event_emit", "event_emit_to", "event_listen", "event_unlisten"}},
      {"image",
       {"image_new", "image_from_bytes", "image_from_path", "image_rgba", "image_size"}},
      {"menu",
       {"menu_new", "menu_create_default", "menu_get", "menu_items", "menu_append",
        "menu_prepend", "menu_insert", "menu_remove", "menu_remove_at", "menu_text",
        "menu_set_text", "menu_is_enabled", "menu_set_enabled", "menu_is_checked",
        "menu_set_checked", "menu_set_icon", "menu_set_accelerator", "menu_popup",
        "menu_set_as_app_menu", "menu_set_as_window_menu", "menu_set_as_windows_menu_for_macos",
        "menu_set_as_help_menu_for_macos"}},
      {"path",
       {"path_resolve_directory", "path_resolve", "path_normalize", "path_join", "path_dirname",
        "path_extname", "path_basename", "path_is_absolute"}},
      {"resources", {"resources_close"}},
      // The left-click menu behaviour is granted under its current and its
      // older command name.
      {"tray",
       {"tray_new", "tray_get_by_id", "tray_remove_by_id", "tray_set_icon",
        "tray_set_icon_as_template", "tray_set_menu", "tray_set_show_menu_on_left_click",
        "tray_set_menu_on_left_click", "tray_set_temp_dir_path", "tray_set_title",
        "tray_set_tooltip", "tray_set_visible"}},
      {"webview",
       {"webview_list", "webview_position", "webview_size", "webview_toggle_devtools"}},
      {"window",
       {"window_list", "window_scale_factor", "window_inner_position", "window_outer_position",
        "window_inner_size", "window_outer_size", "window_is_fullscreen", "window_is_minimized",
        "window_is_maximized", "window_is_focused", "window_is_decorated", "window_is_resizable",
        "window_is_maximizable", "window_is_minimizable", "window_is_closable",
        "window_is_visible", "window_is_enabled", "window_is_always_on_top", "window_title",
        "window_theme", "window_current_monitor", "window_primary_monitor",
        "window_available_monitors", "window_monitor_from_point", "window_cursor_position",
        "window_activity_name", "window_scene_identifier", "window_toggle_maximize"}},
      {"link", {"open_link", "reveal_item_in_dir"}},
  }};
  return table;
}

Grants build_grants() {
  Grants grants;
  // Each name becomes its own grant for the window main, limited to the page origin and with an
  // empty scope. An operation absent from the table gets no grant.
  for (const GroupOps& group : granted_operations())
    for (std::string_view op : group.operations)
      grants.list.push_back(Grant{std::string(group.group), std::string(op), {"main"}, true, {}});

  // query_grant joins this list to a grant by comparing group names, so the name used here must
  // equal the one in the table; otherwise open_link would be granted with an empty allow list and
  // scope_allows would refuse every URL. The monostate condition holds only when no program is
  // named, so an https URL passes without a program and is refused with one.
  GrantScope links;
  for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
    links.allow.push_back(ScopeEntry{std::string(pattern), std::monostate{}});
  grants.group_scopes.emplace_back("link", std::move(links));
  return grants;
}

AppConfig build_config(std::string_view version_text) {
  AppConfig config;
  config.product_name = kProductName;
  config.version_text = version_text;
  config.identifier = "dav.uvuzoveziz.edazorodudoz";
  config.package_name = "velmora-gps";
  config.frontend_dist = "../src";

  // Fields not set here keep the defaults of WindowConfig, for example maximizable and visible,
  // which are true.
  WindowConfig main;
  // build_grants names the same label; changing only one of them leaves this window's pages
  // without grants.
  main.label = "main";
  main.create = true;
  main.start_page = "index.html";
  main.title = kProductName;
  main.width = 1400;
  main.height = 900;
  main.resizable = true;
  main.zoom_hotkeys = false;
  main.drag_drop_handler = true;
  main.incognito = false;
  main.autofill = true;
  main.javascript_disabled = false;
  config.windows.push_back(std::move(main));

  config.csp = std::nullopt;
  config.freeze_prototype = false;
  config.global_bridge_object = false;
  config.bundle_icons = {"icons/icon.png", "icons/icon.png", "icons/icon.png", "icons/icon.icns",
                         "icons/icon.ico"};
  return config;
}

bool parse_number(std::string_view text, unsigned& out) {
  if (text.empty()) return false;
  // Refuses signs, spaces and suffixes such as "3-beta" before any conversion.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // Digits alone can still overflow: 4294967296 does not fit a 32-bit unsigned, so ec reports an
  // error and the text is refused instead of wrapping.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  const std::size_t a = text.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t b = text.find('.', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  Version v;
  if (!parse_number(text.substr(0, a), v.major) || !parse_number(text.substr(a + 1, b - a - 1), v.minor) ||
      !parse_number(text.substr(b + 1), v.patch))
    return std::nullopt;
  return v;
}

std::optional<AppContext> assemble_context(const AssetStore& assets, Icon default_icon,
                                           std::string_view version_text) {
  const auto version = parse_version(version_text);
  if (!version) return std::nullopt;
  AppContext ctx;
  ctx.config = build_config(version_text);
  ctx.version = *version;
  ctx.assets = &assets;
  ctx.grants = build_grants();
  ctx.default_icon = default_icon;
  return ctx;
}

std::optional<AppContext> assemble_context(const AssetStore& assets, Icon default_icon) {
  return assemble_context(assets, default_icon, kProgramVersion);
}

}  // namespace velmora
