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
  // The child window and the web view take the whole client area.
  void fit_web_view();

  HWND window_ = nullptr;
  HWND child_ = nullptr;
  std::unique_ptr<WebViewHost> web_view_;
};

// Per-monitor DPI awareness (v2) for the process, before its first window:
// Windows then leaves the scaling to the program (and the web view), and the
// page stays sharp on a scaled display.
void declare_dpi_awareness();

// `frame` moved and cut to fit inside `area`.
RECT clamp_to_area(RECT frame, const RECT& area);

// The window rectangle for a client area of `width` by `height` logical
// pixels at the DPI of the window's monitor, where the window stands now,
// kept inside that monitor's work area.
RECT window_rect_for_dpi(HWND window, DWORD style, int width, int height);

// The default window icon (straight RGBA, top row first) as a Windows icon,
// or nullptr when there is none.
HICON icon_from_rgba(const Icon& icon);

}  // namespace velmora::win
