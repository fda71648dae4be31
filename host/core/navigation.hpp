// Where the window may go: its documents come from the page origin only. A
// link to anywhere else reaches the user's browser through the link
// interceptor; every other way out (a script setting `location`, a link
// without a target, a form) is refused.
#pragma once

#include <string_view>

namespace velmora {

// True when `url` names a document of `page_origin` ("scheme://host"): the
// origin itself, followed by nothing or by a path, query or fragment. Compared
// byte for byte, as the engine hands URLs over (scheme already lower-case).
bool within_page_origin(std::string_view url, std::string_view page_origin);

}  // namespace velmora
