// What the Linux backend offers its components beyond the command bridge.
// All of these are for the main thread only.
#pragma once

#include <string_view>

#include <gtk/gtk.h>

#include "core/bridge.hpp"

namespace velmora::gtk {

// The window `main` (nullptr before it exists), e.g. as parent of a dialog.
GtkWindow* main_window();

// Delivers `payload` to every window.__velmora.listen(event, ...) handler of
// the current document.
void emit_to_page(std::string_view event, const Json& payload);

}  // namespace velmora::gtk
