// Process entry: hands over to the host's start function. The command line and
// the environment are not consulted.
#include "linux/app.hpp"

int main() {
  velmora::gtk::start();
  return 0;  // start() ends the process itself; should it return, that is success
}
