/*
 * Reads one string argument out of a command request and words the error when it does not fit. A
 * raw-bytes payload is refused first, then absence is settled, then the type is checked. Success
 * holds either the string or, for an optional argument, nothing.
 */
#include "core/command_args.hpp"

namespace velmora {

// Names the JSON type and, for scalars, the value, to be placed inside an error text: 5 becomes
// "integer `5`", while arrays and objects are named without their contents.
std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      // dump() keeps the value as it was written: 1.5 stays 1.5, 5.0 stays 5.0.
      return "floating point `" + value.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
  }
  return "null";
}

Result<std::optional<std::string>> read_string_arg(const CommandRequest& request,
                                                   std::string_view command, std::string_view key,
                                                   ArgPresence presence) {
  auto fail = [&](const std::string& reason) -> Error {
    return {"TypeError", "invalid args `" + std::string(key) + "` for command `" +
                             std::string(command) + "`: " + reason};
  };
  const std::string cmd(command), k(key);

  if (std::holds_alternative<Bytes>(request.args)) {
    return fail("command " + cmd + " expected a value for key " + k +
                " but the IPC call used a bytes payload");
  }
  const Json& args = std::get<Json>(request.args);
  const Json* value = nullptr;
  // Arguments that are not an object leave value null, so they count as a missing key.
  if (args.is_object()) {
    if (auto it = args.find(k); it != args.end()) value = &*it;
  }
  // An optional argument given as null equals one left out. A required one given as null goes on
  // to the type error instead.
  if (presence == ArgPresence::optional && (value == nullptr || value->is_null())) {
    return std::optional<std::string>{};
  }
  if (value == nullptr) return fail("command " + cmd + " missing required key " + k);
  if (!value->is_string()) {
    return fail("invalid type: " + describe_unexpected(*value) + ", expected a string");
  }
  return std::optional<std::string>{value->get<std::string>()};
}

}  // namespace velmora
