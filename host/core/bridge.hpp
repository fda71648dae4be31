// The command bridge as the core sees it: a request from a page, a reply, and
// the registry that routes each request to a component or the command table.
// No GUI or OS code here: the Linux transport (host/linux/bridge_*.cpp) turns
// web view messages into CommandRequest values and delivers replies.
//
// Page side (installed before any script of the page, in every document):
//   window.__velmora.invoke(name, args) -> Promise; resolves with the JSON
//     reply, rejects with an Error whose name and message are the failure's.
//     `args` is a plain object (sent as JSON) or an ArrayBuffer / typed array /
//     array (sent as raw bytes).
//   window.__velmora.listen(event, handler) -> function that stops listening;
//     handler(payload) runs for every event the host emits under that name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace velmora {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

struct CommandRequest {
  std::string name;                       // command name exactly as the page sent it
  std::variant<Json, Bytes> args;         // a JSON value, or a raw-bytes payload
  std::string origin;                     // origin of the requesting document ("scheme://host")
  std::string window = "main";            // label of the requesting window
};

struct CommandReply {
  bool ok = true;                         // true resolves the page's promise, false rejects it
  Json value;                             // the JSON reply, or the failure {"name", "message"}

  static CommandReply success(Json v) { return {true, std::move(v)}; }
  static CommandReply failure(const Error& error) {
    return {false, Json{{"name", error.name}, {"message", error.message}}};
  }
  static CommandReply from(Result<Json> result) {
    if (!result) return failure(result.error());
    return success(std::move(*result));
  }
};

// Called exactly once per request. May be called from any thread: the transport
// hands the reply back to the thread that owns the web view.
using Responder = std::function<void(CommandReply)>;

// A registered component: its page script (installed as a start-up script,
// before any script of the page, in registration order) and its commands.
struct Component {
  std::string name;
  std::string page_script;
  std::vector<std::string> commands;
  // Commands of this component are checked against the permission grants of
  // the calling window (the link launcher). A component that stands in for an
  // engine facility (the serial port layer) sets this to false; its requests
  // must still come from the page origin.
  bool needs_grant = true;
  std::function<void(const CommandRequest&, Responder)> handle;
  // Called on the main thread when the document that used the component goes
  // away (reload, navigation), so it can release what that page held.
  std::function<void()> on_document_gone;
};

// The application's own command table: returns nothing when it does not claim
// the command, so the dispatcher answers "Command {name} not found".
using CommandTable = std::function<std::optional<CommandReply>(const CommandRequest&)>;

}  // namespace velmora
