// The compiled-in application configuration: one record, assembled once at
// start-up and never changed afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/assets.hpp"
#include "core/grants.hpp"

namespace velmora {

struct Version {
  unsigned major = 0, minor = 0, patch = 0;
  bool operator==(const Version&) const = default;
};

// "major.minor.patch", each a run of decimal digits; anything else is nothing.
std::optional<Version> parse_version(std::string_view text);

struct WindowConfig {
  std::string label;            // "main"
  bool create = true;
  std::string start_page;       // "index.html" opens "/"
  std::string title;
  int width = 0, height = 0;    // client area, logical pixels
  bool resizable = true;
  bool maximizable = true, minimizable = true, closable = true;
  bool maximized = false, fullscreen = false, visible = true, focus = true;
  bool decorations = true, transparent = false, always_on_top = false;
  // web view settings
  bool zoom_hotkeys = false;
  bool drag_drop_handler = true;
  bool incognito = false;
  bool autofill = true;
  bool javascript_disabled = false;
};

struct AppConfig {
  std::string product_name;     // "Velmora GPS Live Analyzer"
  std::string version_text;     // "2.0.3"
  std::string identifier;       // "dav.uvuzoveziz.edazorodudoz"
  std::string package_name;     // "velmora-gps"
  std::string frontend_dist;    // "../src"
  std::vector<WindowConfig> windows;
  std::optional<std::string> csp;          // none
  bool freeze_prototype = false;
  bool global_bridge_object = false;
  std::vector<std::string> bundle_icons;
};

struct Icon {
  unsigned width = 0, height = 0;
  const std::uint8_t* rgba = nullptr;      // width*height*4 bytes, straight alpha
  std::size_t size = 0;
};

// Everything the host receives from the assembly step, by value.
struct AppContext {
  AppConfig config;
  Version version;
  const AssetStore* assets = nullptr;
  Grants grants;
  Icon default_icon;
};

// The program's version, as the context is assembled with it and as
// `--version` prints it.
inline constexpr std::string_view kProgramVersion = "2.0.3";

// The page origin: requests for it are answered from the asset store.
// WebKitGTK cannot intercept plain http:, so the page origin uses a scheme of
// our own, registered as secure and local.
inline constexpr std::string_view kAssetScheme = "velmora";
inline constexpr std::string_view kPageOrigin = "velmora://asset.localhost";

// Builds the record from the compiled-in values around the page files and the
// window icon the program was built with (generated code, handed in by the
// program). Fails (nothing) only when the version text is not
// major.minor.patch.
std::optional<AppContext> assemble_context(const AssetStore& assets, Icon default_icon);
// The same with another version text, so the failure path can be tested.
std::optional<AppContext> assemble_context(const AssetStore& assets, Icon default_icon,
                                           std::string_view version_text);

}  // namespace velmora
