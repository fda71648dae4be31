#include "core/command_table.hpp"

#include "core/command_args.hpp"

namespace velmora {

namespace {

// The word that names the native side at the end of the greeting.
constexpr std::string_view kNativeSide = "C++";

CommandReply greet(const CommandRequest& request) {
  auto name = read_string_arg(request, "greet", "name", ArgPresence::required);
  if (auto* failure = std::get_if<CommandReply>(&name)) return *failure;
  const std::string& who = *std::get<std::optional<std::string>>(name);
  return CommandReply::success("Hello, " + who + "! You've been greeted from " +
                               std::string(kNativeSide) + "!");
}

}  // namespace

std::optional<CommandReply> command_table(const CommandRequest& request) {
  if (request.name == "greet") return greet(request);
  return std::nullopt;
}

}  // namespace velmora
