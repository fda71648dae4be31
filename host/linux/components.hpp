// The components the Linux host registers at start-up, in this order.
#pragma once

#include "core/bridge.hpp"
#include "core/config.hpp"
#include "linux/host_services.hpp"

namespace velmora::gtk {

// The link launcher: its click interceptor (page script) and `open_link`.
Component make_link_launcher(const AppContext& ctx);

// The serial port layer: the page's navigator.serial and its native side.
Component make_serial_ports(const HostServices& services);

}  // namespace velmora::gtk
