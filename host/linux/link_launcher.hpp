// The link launcher as a component of the command bridge: its click
// interceptor (page script) and `open_link`.
#pragma once

#include "core/bridge.hpp"
#include "core/config.hpp"

namespace velmora::links {

Component make_link_launcher(const AppContext& ctx);

}  // namespace velmora::links
