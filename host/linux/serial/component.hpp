// The serial port layer as a component of the command bridge: the page's
// navigator.serial and its native side.
#pragma once

#include "core/bridge.hpp"
#include "linux/host_services.hpp"

namespace velmora::serial {

Component make_serial_ports(const gtk::HostServices& services);

}  // namespace velmora::serial
