// Reading named string arguments of a page command, with the failure texts the
// page sees when an argument is missing or of the wrong type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bridge.hpp"

namespace velmora {

enum class ArgPresence { required, optional };

// The string argument `key` of `command`: its text, nothing when an optional
// key is absent or null, or a TypeError
// "invalid args `{key}` for command `{command}`: {reason}".
Result<std::optional<std::string>> read_string_arg(const CommandRequest& request,
                                                   std::string_view command, std::string_view key,
                                                   ArgPresence presence);

// Names a JSON value that is not a string: "boolean `true`", "integer `5`",
// "floating point `1.5`", "null", "sequence", "map".
std::string describe_unexpected(const Json& value);

}  // namespace velmora
