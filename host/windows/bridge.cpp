#include "windows/bridge.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <stdexcept>

#include "core/bridge_messages.hpp"
#include "windows/com_callback.hpp"
#include "windows/components.hpp"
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

// The id and command name of a text that is no readable request, when it
// names an integer id: such a request still gets a reply, a failure for its
// id, so that no promise waits forever. Nested values are skipped unbuilt.
std::optional<std::pair<Json, std::string>> id_of_unreadable(const std::string& text) {
  const Json::parser_callback_t top_level_only = [](int depth, Json::parse_event_t event, Json&) {
    return depth == 0 || (event != Json::parse_event_t::object_start &&
                          event != Json::parse_event_t::array_start);
  };
  const Json message = Json::parse(text, top_level_only, /*allow_exceptions=*/false);
  if (!message.is_object()) return std::nullopt;
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return std::nullopt;
  const auto cmd = message.find("cmd");
  std::string name = "undefined";
  if (cmd != message.end()) name = cmd->is_string() ? cmd->get<std::string>() : cmd->dump();
  return std::make_pair(*id, std::move(name));
}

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
  // Only the page's own documents talk to the host: a reply goes to the
  // window's document, which is not the sender's.
  const std::string origin = origin_of(source);
  if (origin != kPageOrigin) return;
  auto request = parse_bridge_request(text, origin, label_);
  if (!request) {
    if (auto unreadable = id_of_unreadable(text)) {
      PendingReply(view_, unreadable->first, unreadable->second)
          .respond(CommandReply::failure({"NetworkError", "Command " + unreadable->second +
                                                              " could not be delivered: " +
                                                              request.error().message}));
    }
    return;
  }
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
