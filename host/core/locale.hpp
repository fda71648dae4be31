// The user's display language as a locale name ("en-US") for the web view
// engine, from the POSIX locale names the desktop reports ("en_US.UTF-8").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// "en_US.UTF-8" -> "en-US", "de" -> "de", "sr_RS@latin" -> "sr-Latn-RS".
// Nothing for "C", "POSIX" and anything that does not name a language.
std::optional<std::string> locale_name(std::string_view posix_name);

// The first name of the user's list, most preferred first, that converts.
std::optional<std::string> preferred_locale_name(const std::vector<std::string>& posix_names);

}  // namespace velmora
