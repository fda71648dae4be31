// What the command line may ask for before anything starts, and what the
// program says when there is no display to open its window on.
#pragma once

#include <string>

namespace velmora::gtk {

// `--help` (also -h, --help-all) prints the usage and `--version` the
// program's name and version; either ends the process with status 0.
// Anything else on the command line is ignored: the program starts as
// without it.
void handle_command_line(int argc, char** argv);

// Why no display could be opened, with the way to start the program on a
// virtual display when none is set at all.
std::string no_display_message();

}  // namespace velmora::gtk
