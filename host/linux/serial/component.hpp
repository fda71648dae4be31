// The serial port layer as a component of the command bridge: the page's
// navigator.serial and its native side.
#pragma once

#include <optional>
#include <string>

#include "core/bridge.hpp"
#include "linux/host_services.hpp"

namespace velmora::serial {

// Typed device paths are remembered in `profile` (the web view's profile
// folder), when there is one.
Component make_serial_ports(const gtk::HostServices& services,
                            std::optional<std::string> profile = std::nullopt);

}  // namespace velmora::serial
