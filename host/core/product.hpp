// The product's name as the program calls itself: the window title, the
// simulated receiver's help. It comes from the build (VELMORA_PRODUCT_NAME in
// the top-level CMakeLists.txt), which also names the menu entry, the metainfo
// and the Windows resources with it. The page's heading is text of the page.
#pragma once

#include <string_view>

namespace velmora {

inline constexpr std::string_view kProductName = VELMORA_PRODUCT_NAME;

}  // namespace velmora
