// The port chooser: a modal dialog over the window `main` listing the ports
// present now. Enter connects the selected port, Escape cancels.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "linux/serial/enumerate.hpp"
#include "linux/serial/port_monitor.hpp"

namespace velmora::serial {

// What the chooser offers beside the listed ports: "Open a recording…" (a
// file picked in the desktop's open dialog) and "Other device…" (a typed
// path). Each check returns the port, or nothing with the system's message,
// which the chooser shows; an unset check hides its button.
struct ChooserExtras {
  std::function<std::optional<PortInfo>(const std::string& path, std::string* error)> recording;
  std::function<std::optional<PortInfo>(const std::string& path, std::string* error)> device;
  std::vector<std::string> recent_devices;  // offered again, newest first
};

inline constexpr const char* kOpenRecordingLabel = "Open a recording…";
inline constexpr const char* kOtherDeviceLabel = "Other device…";

// Shows the chooser and returns at once; `done` runs exactly once, with the
// chosen port or nothing when the user dismissed it, close_chooser ran or the
// dialog was destroyed (with its parent, say). `list_ports` is called to fill
// the list, and again after each change `watch` reports while the dialog
// exists, so ports plugged in or out show up.
GtkWidget* show_chooser(GtkWindow* parent, std::function<std::vector<PortInfo>()> list_ports,
                        std::function<void(std::optional<PortInfo>)> done, WatchPorts watch = {},
                        ChooserExtras extras = {});

// Dismisses an open chooser as if the user had cancelled it.
void close_chooser(GtkWidget* dialog);

// The text of the list's rows: the title and, beneath it, the device path
// (with its /dev/serial/by-id name when it has one).
std::string chooser_row_detail(const PortInfo& port);

inline constexpr const char* kNoPortText =
    "No serial port found. Plug in the receiver (or start the simulated receiver), "
    "and it will appear here.";

}  // namespace velmora::serial
