// What the Linux host offers its components beyond the command bridge, handed
// to each component when it is made. All of these are for the main thread only.
#pragma once

#include <functional>
#include <string_view>

#include <gtk/gtk.h>

#include "core/bridge.hpp"

namespace velmora::gtk {

struct HostServices {
  // The window `main` (nullptr before it exists), e.g. as parent of a dialog.
  std::function<GtkWindow*()> main_window;
  // Delivers `payload` to every window.__velmora.listen(event, ...) handler of
  // the current document.
  std::function<void(std::string_view event, const Json& payload)> emit_to_page;
};

}  // namespace velmora::gtk
