// The web view of a window: the Windows web view (WebView2) in a child window
// that covers the window's client area.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <WebView2.h>
#include <wrl/client.h>

#include "core/config.hpp"
#include "windows/bridge.hpp"

namespace velmora::win {

// The engine's browser arguments: the configuration's own string when it has
// one, else the fixed switches, plus autoplay without a gesture.
std::wstring browser_arguments();

// The user's default UI language as a locale name ("en-US"; neutral names
// allowed), or nothing.
std::optional<std::wstring> ui_language();

// LocalAppData joined with the identifier, or nothing when the known folder
// cannot be determined (the engine then uses its own default).
std::optional<std::wstring> user_data_folder(const std::string& identifier);

class WebViewHost {
 public:
  // Creates the environment and the controller in `child` (pumping the
  // thread's messages until each step has reported back), applies the
  // settings, installs the handlers and the start-up scripts, and navigates to
  // the start address. Throws on failure, with the engine's error.
  WebViewHost(HWND child, const AppContext& ctx, const WindowConfig& config,
              const Dispatcher& dispatcher, const std::vector<std::string>& start_scripts);
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  void set_bounds(const RECT& bounds);
  void parent_moved();
  void focus();

 private:
  const AppContext& ctx_;
  BridgeTransport bridge_;
  Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
  Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
  Microsoft::WRL::ComPtr<ICoreWebView2> view_;
};

}  // namespace velmora::win
