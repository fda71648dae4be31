// Page-side scripts (host/scripts/*.js) compiled into the executable.
#pragma once

#include <string_view>

namespace velmora {

// The text of host/scripts/<file_name>, or an empty view if there is none.
std::string_view embedded_script(std::string_view file_name);

}  // namespace velmora
