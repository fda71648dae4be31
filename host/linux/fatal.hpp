// Fatal errors of the host: the message goes to standard error and the process
// ends with status 101. Inside the event loop the loop is stopped first, after
// the event being handled.
#pragma once

#include <exception>
#include <string>

namespace velmora::gtk {

inline constexpr int kFatalExitStatus = 101;

void fatal(std::string message);

// Runs `body`; an exception escaping it is a fatal error.
template <class Body>
void guard_fatal(Body&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    fatal(error.what());
  } catch (...) {
    fatal("unknown error");
  }
}

}  // namespace velmora::gtk
