// The port chooser: a modal dialog over the window `main` listing the ports
// present now. Enter connects the selected port, Escape cancels.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "linux/serial/enumerate.hpp"
#include "linux/serial/port_monitor.hpp"

namespace velmora::serial {

// Shows the chooser and returns at once; `done` runs exactly once, with the
// chosen port or nothing when the user dismissed it, close_chooser ran or the
// dialog was destroyed (with its parent, say). `list_ports` is called to fill
// the list, and again after each change `watch` reports while the dialog
// exists, so ports plugged in or out show up.
GtkWidget* show_chooser(GtkWindow* parent, std::function<std::vector<PortInfo>()> list_ports,
                        std::function<void(std::optional<PortInfo>)> done, WatchPorts watch = {});

// Dismisses an open chooser as if the user had cancelled it.
void close_chooser(GtkWidget* dialog);

// The text of the list's rows: the title and, beneath it, the device path
// (with its /dev/serial/by-id name when it has one).
std::string chooser_row_detail(const PortInfo& port);

inline constexpr const char* kNoPortText =
    "No serial port found. Plug in the receiver (or start the simulated receiver), "
    "and it will appear here.";

}  // namespace velmora::serial
