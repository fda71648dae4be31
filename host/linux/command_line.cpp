#include "linux/command_line.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <glib.h>

#include "core/config.hpp"
#include "core/product.hpp"

namespace velmora::gtk {
namespace {

constexpr const char* kProgram = "velmora-gps";

std::string environment_value(const char* name) {
  const char* value = g_getenv(name);
  return value ? value : "";
}

}  // namespace

void handle_command_line(int argc, char** argv) {
  if (argc <= 1 || !argv) return;
  gboolean version = FALSE;
  GOptionEntry entries[] = {
      {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Show the program's version and exit", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  // The usage line names the program as it is installed, whatever path it
  // was started by.
  if (!g_get_prgname()) g_set_prgname(kProgram);
  GOptionContext* context = g_option_context_new(nullptr);
  const std::string summary =
      std::string(kProductName) +
      ": shows a GPS receiver's serial stream live\n"
      "(NMEA console, satellite signal strength, position and fix, link health),\n"
      "finds its baud rate, saves what it received and plays it back.";
  g_option_context_set_summary(context, summary.c_str());
  g_option_context_set_description(
      context,
      "It needs a graphical display (DISPLAY or WAYLAND_DISPLAY). Without one,\n"
      "start it on a virtual X display: xvfb-run velmora-gps\n"
      "(in the source tree: scripts/with-xvfb.sh build/bin/velmora-gps).\n");
  g_option_context_add_main_entries(context, entries, nullptr);
  g_option_context_set_ignore_unknown_options(context, TRUE);
  // GOption rearranges the vector it parses; the process's own stays as it is.
  std::vector<char*> args(argv, argv + argc);
  int count = argc;
  char** parsed = args.data();
  GError* error = nullptr;
  // --help prints and exits with status 0 inside the parse.
  const gboolean ok = g_option_context_parse(context, &count, &parsed, &error);
  g_option_context_free(context);
  if (!ok) {
    // Unknown options are skipped and --version takes no value, so this is
    // not expected; should the parse fail all the same, say why.
    std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, error->message, kProgram);
    g_error_free(error);
    std::exit(2);
  }
  if (version) {
    std::printf("%s %.*s\n", kProgram, static_cast<int>(kProgramVersion.size()), kProgramVersion.data());
    std::fflush(stdout);
    std::exit(0);
  }
}

std::string no_display_message() {
  const std::string x11 = environment_value("DISPLAY");
  const std::string wayland = environment_value("WAYLAND_DISPLAY");
  if (x11.empty() && wayland.empty()) {
    return "cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set. Start " + std::string(kProgram) +
           " from a desktop session, or on a virtual X display: xvfb-run " + kProgram +
           " (in the source tree: scripts/with-xvfb.sh build/bin/" + kProgram + ")";
  }
  std::string which;
  if (!wayland.empty()) which = "WAYLAND_DISPLAY=" + wayland;
  if (!x11.empty()) which += (which.empty() ? "" : ", ") + std::string("DISPLAY=") + x11;
  return "cannot open the display (" + which + ")";
}

}  // namespace velmora::gtk
