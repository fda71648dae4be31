/*
 * Translates between the bridge's JSON texts and the host's request, reply and event values.
 * Incoming text is parsed under a depth limit, then checked field by field before a command is
 * built from it. The outcome is a usable request, a request carrying a refusal, or an error when
 * there is no valid id and command to go by. Outgoing texts share one serializer.
 */
#include "core/bridge_messages.hpp"

#include <string>
#include <utility>

namespace velmora {
namespace {

// With the default error handler, dump throws on invalid UTF-8; replacing lets a reply or event
// still go out.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Error unreadable() {
  return {"DataError",
          "the host could not read it (not a JSON request, or a string holding half of a "
          "surrogate pair)"};
}

}  // namespace

Result<BridgeRequest> parse_bridge_request(std::string_view text, std::string origin,
                                           std::string window) {
  // The message object is depth 0 for the parser, its arguments depth 1. A
  // container below the limit is dropped unbuilt and the request refused.
  bool too_deep = false;
  const Json::parser_callback_t limit_depth = [&too_deep](int depth, Json::parse_event_t event,
                                                          Json&) {
    if ((event == Json::parse_event_t::object_start ||
         event == Json::parse_event_t::array_start) &&
        depth > kMaxArgumentDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  // Without exceptions a syntax error yields a discarded value, which is not an object and so
  // fails the next check.
  Json message = Json::parse(text, limit_depth, /*allow_exceptions=*/false);
  if (!message.is_object()) return unreadable();
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  if (id == message.end() || !id->is_number_integer()) return unreadable();
  if (cmd == message.end() || !cmd->is_string()) return unreadable();
  auto args = message.find("args");
  auto bytes = message.find("bytes");
  if (args != message.end() && bytes != message.end()) return unreadable();

  BridgeRequest request{*id, {cmd->get<std::string>(), Json::object(), std::move(origin),
                              std::move(window)}, std::nullopt};
  // Tested before the arguments are looked at, since what was parsed of them lacks the dropped
  // containers. The refused request keeps its id, so it can be answered, and an empty object as
  // arguments.
  if (too_deep) {
    request.refusal = Error{"DataError", "Command " + request.command.name +
                                             " refused: its arguments nest deeper than " +
                                             std::to_string(kMaxArgumentDepth) + " levels"};
    return request;
  }
  if (bytes != message.end()) {
    if (!bytes->is_array()) return unreadable();
    Bytes raw;
    raw.reserve(bytes->size());
    for (const Json& b : *bytes) {
      // The range is tested in 64 bits before narrowing, so 256 is refused and does not wrap to 0.
      // A fraction such as 1.0 is refused too.
      if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
        return unreadable();
      }
      raw.push_back(static_cast<std::uint8_t>(b.get<int>()));
    }
    request.command.args = std::move(raw);
  } else if (args != message.end()) {
    request.command.args = std::move(*args);
  }
  return request;
}

std::string bridge_reply_text(const Json& id, const CommandReply& reply) {
  return dump(Json{{"id", id}, {"ok", reply.ok}, {"value", reply.value}});
}

// Serializes twice: event x with payload 1 becomes {"event":"x","payload":1}, then a quoted
// literal with its inner quotes escaped. The event's detail is therefore a string, not an object.
std::string bridge_event_script(std::string_view event, const Json& payload) {
  // The detail is the event as JSON text, written as a JSON string literal,
  // which is also a valid script string literal.
  const std::string detail = dump(Json{{"event", std::string(event)}, {"payload", payload}});
  return "window.dispatchEvent(new CustomEvent('velmora:event', {detail: " + dump(Json(detail)) +
         "}));";
}

}  // namespace velmora
