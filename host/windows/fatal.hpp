// Fatal errors of the host: the message goes to standard error and the process
// ends with status 101.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace velmora::win {

inline constexpr int kFatalExitStatus = 101;

[[noreturn]] void fatal(const std::string& message);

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

}  // namespace velmora::win
