// The command bridge in the Windows web view: requests arrive as web messages
// (host/scripts/webview2_channel.js), go through the dispatcher, and the reply
// goes back as a web message on the main thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include <WebView2.h>

#include "core/dispatch.hpp"

namespace velmora::win {

// "scheme://host[:port]" of an address, or the address itself when it has no
// "://".
std::string origin_of(std::string_view url);

class BridgeTransport {
 public:
  BridgeTransport(const Dispatcher& dispatcher, std::string window_label)
      : dispatcher_(dispatcher), label_(std::move(window_label)) {}
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

  // Listens for the web view's messages; the view must live as long as the
  // process (replies may arrive after the page has gone).
  void attach(ICoreWebView2* view);

  // A document went away: components release what it held.
  void document_gone() const;

 private:
  void on_message(const std::string& source, const std::string& text);

  const Dispatcher& dispatcher_;
  std::string label_;
  ICoreWebView2* view_ = nullptr;
};

}  // namespace velmora::win
