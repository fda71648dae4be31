// The host's start function: start-up in order, the event loop, process exit.
#pragma once

namespace velmora::gtk {

// Assembles the context, builds the host, runs the event loop on the calling
// (main) thread and ends the process: status 0 once the window is closed, 101
// after a fatal error (its message on standard error). Does not return.
[[noreturn]] void start();

}  // namespace velmora::gtk
