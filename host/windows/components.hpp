// What the Windows host registers at start-up, and the page origin it serves.
#pragma once

#include <string_view>

#include "core/bridge.hpp"
#include "core/config.hpp"

namespace velmora::win {

// Plain HTTP under "localhost": the web view lets the host answer every
// request for it, and treats it as a secure context (the Web Serial API needs
// one).
inline constexpr std::string_view kPageOrigin = "http://velmora.localhost";

// The link launcher: its click interceptor (page script) and `open_link`,
// which runs on the system's thread pool.
Component make_link_launcher(const AppContext& ctx);

}  // namespace velmora::win
