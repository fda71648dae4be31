// The window `main`: a top-level window with the configuration's title and
// size, the default window icon, and a child window that holds the web view.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/dispatch.hpp"
#include "windows/webview.hpp"

namespace velmora::win {

class MainWindow {
 public:
  // Creates the window and its web view; throws when either fails. Closing the
  // last window ends the message loop with status 0.
  MainWindow(const AppContext& ctx, const WindowConfig& config, const Dispatcher& dispatcher,
             const std::vector<std::string>& start_scripts);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The top-level window (the owner of the program's dialogs).
  HWND hwnd() const { return window_; }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  HWND window_ = nullptr;
  HWND child_ = nullptr;
  std::unique_ptr<WebViewHost> web_view_;
};

// The default window icon (straight RGBA, top row first) as a Windows icon,
// or nullptr when there is none.
HICON icon_from_rgba(const Icon& icon);

}  // namespace velmora::win
