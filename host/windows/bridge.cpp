#include "windows/bridge.hpp"

#include <atomic>
#include <memory>
#include <stdexcept>

#include "core/bridge_messages.hpp"
#include "windows/com_callback.hpp"
#include "windows/main_thread.hpp"
#include "windows/text.hpp"

namespace velmora::win {

namespace {

// One request waiting for its reply. Exactly one reply reaches the page: the
// first; a responder dropped without replying answers with a failure, so the
// page's promise never hangs.
class PendingReply {
 public:
  PendingReply(ICoreWebView2* view, Json id, std::string name)
      : view_(view), id_(std::move(id)), name_(std::move(name)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!done_.exchange(true)) {
      send(CommandReply::failure({"OperationError", "Command " + name_ + " returned no reply"}));
    }
  }

  // Any thread; the reply is posted from the main thread.
  void respond(CommandReply reply) {
    if (done_.exchange(true)) return;
    send(std::move(reply));
  }

 private:
  void send(const CommandReply& reply) {
    ICoreWebView2* view = view_;
    post_to_main([view, text = widen(bridge_reply_text(id_, reply))] {
      view->PostWebMessageAsString(text.c_str());
    });
  }

  ICoreWebView2* view_;
  Json id_;
  std::string name_;
  std::atomic<bool> done_{false};
};

}  // namespace

std::string origin_of(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t path = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, path));
}

void BridgeTransport::attach(ICoreWebView2* view) {
  view_ = view;
  EventRegistrationToken token{};
  auto* handler = make_callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        LPWSTR source = nullptr;
        LPWSTR text = nullptr;
        if (FAILED(args->get_Source(&source))) return S_OK;
        const std::string source_text = take_co_string(source);
        // Messages that are not text are not requests.
        if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
        on_message(source_text, take_co_string(text));
        return S_OK;
      });
  const HRESULT hr = view->add_WebMessageReceived(handler, &token);
  handler->Release();
  if (FAILED(hr)) throw std::runtime_error("cannot listen for web messages: " + os_error_text(DWORD(hr)));
}

void BridgeTransport::on_message(const std::string& source, const std::string& text) {
  auto request = parse_bridge_request(text, origin_of(source), label_);
  if (!request) return;
  auto pending = std::make_shared<PendingReply>(view_, request->id, request->command.name);
  // Arguments nested too deep were never read: the request is answered with
  // its refusal and reaches no handler.
  if (request->refusal) return pending->respond(CommandReply::failure(*request->refusal));
  dispatcher_.dispatch(request->command,
                       [pending](CommandReply reply) { pending->respond(std::move(reply)); });
}

void BridgeTransport::document_gone() const {
  for (const Component& component : dispatcher_.components())
    if (component.on_document_gone) component.on_document_gone();
}

}  // namespace velmora::win
