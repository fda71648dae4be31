// The host's start function: start-up in order, the event loop, process exit.
#pragma once

#include <cstddef>

namespace velmora::win {

inline constexpr std::size_t kAssemblyStackSize = 8u * 1024u * 1024u;

// Assembles the context on its own 8 MiB thread, builds the host, runs the
// message loop on the calling (main) thread and ends the process: status 0
// once the window is closed, 101 after a fatal error (its message on standard
// error). Does not return.
[[noreturn]] void start();

}  // namespace velmora::win
