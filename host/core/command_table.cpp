#include "core/command_table.hpp"

#include "core/command_args.hpp"

namespace velmora {

namespace {

// The word that names the native side at the end of the greeting.
constexpr std::string_view kNativeSide = "C++";

Result<Json> greet(const CommandRequest& request) {
  auto name = read_string_arg(request, "greet", "name", ArgPresence::required);
  if (!name) return std::move(name).error();
  return Json("Hello, " + **name + "! You've been greeted from " + std::string(kNativeSide) + "!");
}

}  // namespace

std::optional<CommandReply> command_table(const CommandRequest& request) {
  if (request.name == "greet") return CommandReply::from(greet(request));
  return std::nullopt;
}

}  // namespace velmora
