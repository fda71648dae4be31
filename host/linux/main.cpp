// Process entry: answers --help and --version, then hands over to the host's
// start function. Any other argument is ignored.
#include "linux/app.hpp"
#include "linux/command_line.hpp"

int main(int argc, char** argv) {
  velmora::gtk::handle_command_line(argc, argv);
  velmora::gtk::start();
  return 0;  // start() ends the process itself; should it return, that is success
}
