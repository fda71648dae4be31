// What the generated library velmora_page_assets defines: the page files
// packed at build time (pack_assets) and the default window icon taken from
// icons/icon.ico (ico_to_rgba). The program hands both to assemble_context();
// the core itself never calls them.
#pragma once

#include "core/assets.hpp"
#include "core/config.hpp"

namespace velmora {

const AssetStore& page_assets();

// 32 by 32 straight-alpha RGBA.
Icon default_window_icon();

}  // namespace velmora
