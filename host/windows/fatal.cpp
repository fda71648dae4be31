/*
 * Ends the process on a fatal error, flushing the message out first.
 */
#include "windows/fatal.hpp"

#include <windows.h>

#include <cstdio>

namespace velmora::win {

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  ExitProcess(kFatalExitStatus);
}

}  // namespace velmora::win
