// Process entry: hands over to the host's start function. The command line and
// the environment are not consulted.
#include <windows.h>

#include "windows/app.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  velmora::win::start();
  return 0;  // start() ends the process itself; should it return, that is success
}
