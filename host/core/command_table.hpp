// The application's own commands (`greet`). Runs on the main thread.
#pragma once

#include <optional>

#include "core/bridge.hpp"

namespace velmora {

// Claims `greet` and answers it; every other name is not handled (nothing).
std::optional<CommandReply> command_table(const CommandRequest& request);

}  // namespace velmora
