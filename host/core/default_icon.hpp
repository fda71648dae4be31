// The default window icon: 32 by 32 straight-alpha RGBA taken at build time
// from icons/icon.ico. Defined by a generated source in velmora_page_assets.
#pragma once

#include "core/config.hpp"

namespace velmora {

Icon default_window_icon();

}  // namespace velmora
