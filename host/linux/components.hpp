// The components the Linux host registers at start-up, in this order.
#pragma once

#include <optional>
#include <string>

#include "core/bridge.hpp"
#include "core/config.hpp"

namespace velmora::gtk {

// The link launcher: its click interceptor (page script) and `open_link`.
Component make_link_launcher(const AppContext& ctx);

// The serial port layer: the page's navigator.serial and its native side.
// Typed device paths are remembered in `profile` (the web view's profile
// folder), when there is one.
Component make_serial_ports(std::optional<std::string> profile = std::nullopt);

}  // namespace velmora::gtk
