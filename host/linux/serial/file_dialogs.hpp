// The desktop's file dialogs for Save Log and for picking a recording.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

namespace velmora::serial {

inline constexpr const char* kSaveLogTitle = "Save Log";
inline constexpr const char* kOpenRecordingTitle = "Open a recording";
inline constexpr const char* kSaveReportTitle = "Save Report";
inline constexpr const char* kAnalyseRecordingTitle = "Analyse a recording";

// The user's documents folder when it exists, else the home folder.
std::string default_save_folder();

// Shows the save dialog (modal over `parent`) proposing `name` in
// default_save_folder(), asking before it replaces a file. `done` runs once
// with the chosen path, or nothing when cancelled or dismissed. Returns a
// function that dismisses the dialog if it is still open.
std::function<void()> show_save_dialog(GtkWindow* parent, const std::string& name,
                                       std::function<void(std::optional<std::string>)> done,
                                       const char* title = kSaveLogTitle);

// The same for opening a file: a recording to play.
std::function<void()> show_open_dialog(GtkWindow* parent, std::function<void(std::optional<std::string>)> done,
                                       const char* title = kOpenRecordingTitle);

}  // namespace velmora::serial
