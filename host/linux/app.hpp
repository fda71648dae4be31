// The host's start function: start-up in order, the event loop, process exit.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <webkit2/webkit2.h>

#include "core/config.hpp"
#include "linux/host_services.hpp"

namespace velmora::gtk {

// Assembles the context, builds the host, runs the event loop on the calling
// (main) thread and ends the process: status 0 once the window is closed, 101
// after a fatal error (its message on standard error). Does not return.
[[noreturn]] void start();

inline constexpr std::size_t kAssemblyStackSize = 8u * 1024u * 1024u;

// What start() does, in pieces, with seams for the test harness. The program
// itself uses the defaults.
struct StartOptions {
  std::function<std::optional<AppContext>()> assemble;   // default: the packed page files and icon
  std::size_t assembly_stack_size = kAssemblyStackSize;
  std::function<void(AppContext&)> adjust_context;        // after assembly
  std::function<void(WebKitWebContext*)> on_web_context;  // once the engine's context exists
};

// Start-up up to the running loop: registers the components and the command
// table, assembles the context on its own thread, builds the application and
// arranges for the windows to be created on the loop's first event. Fatal
// errors end the process.
void start_host(const StartOptions& options);

// Runs the event loop until the last window has closed or a fatal error
// stopped it, then ends the process with 0 or 101.
[[noreturn]] void run_host();

// The web view of the window `main` (nullptr before it exists).
WebKitWebView* main_web_view();

// What the host hands to its components: the window `main`, events to the page.
HostServices host_services();

}  // namespace velmora::gtk
