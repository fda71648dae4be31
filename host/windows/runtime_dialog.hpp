// The web view engine's presence, and the dialog shown when it is missing.
#pragma once

namespace velmora::win {

// Asks the WebView2 loader for the version of an available runtime, without
// naming a browser folder.
bool webview_runtime_available();

// The Runtime-missing dialog: a task dialog without an owner, blocking until
// the user closes it (OK, Esc or the title-bar button). Its link opens the
// runtime's download page with the registered program and leaves it open.
void show_runtime_missing_dialog();

}  // namespace velmora::win
