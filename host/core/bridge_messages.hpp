// The texts the command bridge carries between the page and the host: a
// request from the page's side (start-up script 2), the reply to it, and the
// script that delivers a host event to the page's listeners.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bridge.hpp"

namespace velmora {

// How deep the arguments of a request may nest, the arguments themselves
// being the first level. Every real command needs two or three.
inline constexpr int kMaxArgumentDepth = 32;

struct BridgeRequest {
  Json id;                  // the page's request number, echoed in the reply
  CommandRequest command;
  // When set, the request reaches no handler: it is answered at once with
  // this failure (arguments nested deeper than kMaxArgumentDepth).
  std::optional<Error> refusal;
};

// Reads {"id": n, "cmd": "name", "args": value} or
// {"id": n, "cmd": "name", "bytes": [0..255, ...]}; "args" left out is an empty
// object. Text that is not such a request has no id to answer to: its error
// says why for the channel, which answers the page itself. `origin` and
// `window` are what the host knows of the sender; the text cannot change them.
// Arguments that nest too deep are never built (copying, printing or comparing
// such a value would exhaust the stack): the request comes back refused.
Result<BridgeRequest> parse_bridge_request(std::string_view text, std::string origin,
                                           std::string window);

// {"id": n, "ok": true|false, "value": ...}; text that is not valid UTF-8 is
// sent with replacement characters.
std::string bridge_reply_text(const Json& id, const CommandReply& reply);

// A script that, run in the bridge's script world, hands `payload` to the
// page's listeners of `event`.
std::string bridge_event_script(std::string_view event, const Json& payload);

}  // namespace velmora
