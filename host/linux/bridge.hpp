// The command bridge's transport in a web view: the two start-up scripts and
// the components' page scripts, the host's message handler, replies and events.
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "core/bridge.hpp"
#include "core/dispatch.hpp"
#include "linux/glib_owned.hpp"

namespace velmora::gtk {

// The script world in which the message channel (start-up script 1) runs, and
// the only world that can reach the host's message handler.
inline constexpr const char* kBridgeWorld = "velmora-bridge";
inline constexpr const char* kBridgeHandler = "velmora";

class BridgeTransport {
 public:
  BridgeTransport(const Dispatcher& dispatcher, std::string window_label);
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

  // Installs the start-up scripts, in order: the message channel, the bridge's
  // page side, then each registered component's page script; and registers
  // the message handler. Before the web view loads anything.
  void install(WebKitUserContentManager* manager);

  // Follows the web view's documents: components hear when one goes away.
  void attach(WebKitWebView* view);

  // Delivers an event to the listeners of the current document.
  void emit(std::string_view event, const Json& payload) const;

  const std::string& window_label() const { return window_label_; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                    gpointer self);
  void document_gone() const;

  const Dispatcher& dispatcher_;
  std::string window_label_;
  WebKitWebView* view_ = nullptr;
  // This object is the handlers' user data: they go with it.
  SignalConnection messages_, loads_, terminations_;
};

}  // namespace velmora::gtk
