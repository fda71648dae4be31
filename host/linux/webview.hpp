// The web view environment of a window: the engine's context (profile folder,
// language, the page origin's scheme), the web view's settings and the host's
// answers to keys, new-window requests and drops.
#pragma once

#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "core/config.hpp"

namespace velmora::gtk {

// The profile folder: the user's data folder joined with the identifier, or
// nothing when the data folder cannot be determined.
std::optional<std::string> profile_folder(const AppConfig& config);

// The engine's context for every web view of the program: profile folder,
// language and the page origin's scheme, answered by the serve routine over
// `ctx.assets`. `ctx` outlives the context.
WebKitWebContext* create_web_context(const AppContext& ctx);

// A web view in `context` with the window's settings and the host's handlers.
// The caller installs the start-up scripts into `manager` before loading.
WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* manager,
                               const WindowConfig& window);

// The address the window opens first: "/" for the start page "index.html",
// otherwise that file's path, under the page origin.
std::string start_address(const WindowConfig& window);

}  // namespace velmora::gtk
