// The command bridge in a WebKitGTK web view. The page's side (bridge.js) hands
// each request to the message channel (bridge_channel.js), which runs in the
// host's own script world and posts [origin, request text] to the handler
// registered for that world only. Replies go back as text that settles that
// post (see ReplyHandle); events are dispatched from the same world.
#include "linux/bridge.hpp"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "core/bridge_messages.hpp"
#include "core/embedded_scripts.hpp"
#include "linux/fatal.hpp"

namespace velmora::gtk {
namespace {

// Runs `task` on the main thread; the task (and what it holds) is destroyed
// there too, whether it ran or the loop went first.
void on_main_thread(std::function<void()> task) {
  using Task = std::function<void()>;
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      std::make_unique<Task>(std::move(task)).release(),
      [](gpointer data) { delete static_cast<Task*>(data); });
}

// The engine's handle for answering one message. The web view's objects
// belong to the main thread: the last owner lets go of them there.
//
// The reply text goes back as the post's error message, which the engine
// carries as plain text, and the channel takes a rejection whose text is the
// reply for that request's id as the reply. A reply value would have to be a
// script value of the engine's shared script context as it is when the reply
// is given: the engine drops that context after ten seconds without messages
// and reads a value made in the previous one (the context the message came
// in, held by a reply that waited longer, such as a read from a silent port)
// with the new one, which corrupts its string tables; the process crashed
// later, when the old context was freed. Text holds no script context.
class ReplyHandle {
 public:
  explicit ReplyHandle(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  ~ReplyHandle() { webkit_script_message_reply_unref(reply_); }
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;

  void answer(const std::string& text) const {
    webkit_script_message_reply_return_error_message(reply_, text.c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
};

// One request waiting for its reply. Exactly one reply reaches the page: the
// first; a responder dropped without replying answers with a failure, so the
// page's promise never hangs.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, Json id, std::string name)
      : handle_(std::make_shared<ReplyHandle>(reply)), id_(std::move(id)), name_(std::move(name)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (!done_.exchange(true)) {
      send(CommandReply::failure({"OperationError", "Command " + name_ + " returned no reply"}));
    }
    // Whatever thread this is, the handle goes on the main thread.
    on_main_thread([handle = std::move(handle_)] {});
  }

  // Any thread; the reply is handed to the main thread.
  void respond(CommandReply reply) {
    if (done_.exchange(true)) return;
    send(std::move(reply));
  }

 private:
  void send(const CommandReply& reply) {
    on_main_thread([handle = handle_, text = bridge_reply_text(id_, reply)] { handle->answer(text); });
  }

  std::shared_ptr<ReplyHandle> handle_;
  Json id_;
  std::string name_;
  std::atomic<bool> done_{false};
};

std::optional<std::string> string_at(JSCValue* array, unsigned index) {
  g_autoptr(JSCValue) item = jsc_value_object_get_property_at_index(array, index);
  if (!item || !jsc_value_is_string(item)) return std::nullopt;
  g_autofree char* chars = jsc_value_to_string(item);
  return std::string(chars);
}

void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world) {
  const std::string text(source);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

BridgeTransport::BridgeTransport(const Dispatcher& dispatcher, std::string window_label)
    : dispatcher_(dispatcher), window_label_(std::move(window_label)) {}

void BridgeTransport::install(WebKitUserContentManager* manager) {
  add_script(manager, embedded_script("bridge_channel.js"), kBridgeWorld);
  add_script(manager, embedded_script("bridge.js"), nullptr);
  for (const Component& component : dispatcher_.components()) {
    if (!component.page_script.empty()) add_script(manager, component.page_script, nullptr);
  }
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          manager, kBridgeHandler, kBridgeWorld)) {
    throw std::runtime_error("the command bridge's message handler could not be registered");
  }
  messages_ = SignalConnection(
      manager, g_signal_connect(manager, "script-message-with-reply-received::velmora",
                                G_CALLBACK(&BridgeTransport::on_message), this));
}

void BridgeTransport::attach(WebKitWebView* view) {
  view_ = view;
  loads_ = SignalConnection(
      view, g_signal_connect(view, "load-changed", G_CALLBACK(&BridgeTransport::on_load_changed), this));
  terminations_ = SignalConnection(
      view, g_signal_connect(view, "web-process-terminated",
                             G_CALLBACK(&BridgeTransport::on_process_terminated), this));
}

gboolean BridgeTransport::on_message(WebKitUserContentManager*, JSCValue* message,
                                     WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<BridgeTransport*>(data);
  std::optional<std::string> origin, text;
  if (jsc_value_is_array(message)) {
    origin = string_at(message, 0);
    text = string_at(message, 1);
  }
  // A message without both texts is no request either (empty text).
  const bool complete = origin && text;
  Result<BridgeRequest> request =
      parse_bridge_request(complete ? std::string_view(*text) : std::string_view(),
                           complete ? *origin : std::string(), self->window_label_);
  if (!request) {
    // The channel turns this into a failure reply for the request's id.
    webkit_script_message_reply_return_error_message(reply, request.error().message.c_str());
    return TRUE;
  }
  auto pending = std::make_shared<PendingReply>(reply, request->id, request->command.name);
  if (request->refusal) {
    pending->respond(CommandReply::failure(*request->refusal));
    return TRUE;
  }
  guard_fatal([&] {
    self->dispatcher_.dispatch(request->command,
                               [pending](CommandReply r) { pending->respond(std::move(r)); });
  });
  return TRUE;
}

void BridgeTransport::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // The previous document is gone once the next one has been committed.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<BridgeTransport*>(data)->document_gone();
}

void BridgeTransport::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                            gpointer data) {
  static_cast<BridgeTransport*>(data)->document_gone();
}

void BridgeTransport::document_gone() const {
  guard_fatal([&] {
    for (const Component& component : dispatcher_.components()) {
      if (component.on_document_gone) component.on_document_gone();
    }
  });
}

void BridgeTransport::emit(std::string_view event, const Json& payload) const {
  if (!view_) return;
  const std::string script = bridge_event_script(event, payload);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace velmora::gtk
