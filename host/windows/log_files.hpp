// Save Log, Save Report and recordings in the Windows program. The engine
// reads the port itself (its own Web Serial API), so the page keeps the
// received bytes and hands them over, as it hands over the report's files;
// the host asks for the file in the desktop's own dialogs and reads and
// writes it.
//
// Commands (page origin only; the component has no grant of its own):
//   save_log {data: base64, more?: true}
//       Parts with `more` are collected (at most `limit` bytes in all); the
//       part without it ends the log: the save dialog proposes
//       velmora-{yyyymmdd}-{hhmmss}.nmea in the documents folder (or the
//       profile folder) and the bytes are written unchanged.
//       -> {more: true} for a collected part; {saved: false} when the dialog
//          was cancelled; {saved: true, path, bytes}. A failed write is an
//          OperationError with the system's message.
//   save_site_report {name, files: [{suffix, text}...]}
//       The save dialog, titled "Save Report", proposes `name` in the
//       documents folder (or the profile folder); each file is written beside
//       the chosen one as its name without ".html" plus the file's suffix
//       (one of site_report_suffixes()), off the main thread.
//       -> {saved: false} when the dialog was cancelled; {saved: true,
//          folder, files}. A name that would leave the folder is a
//          SecurityError; a file that cannot be written is an OperationError
//          naming it and why, the files written before it left in place.
//   open_recording {}
//       The open dialog; the file is read whole (at most `limit` bytes).
//       -> {opened: false} when cancelled; {opened: true, name, size}.
//   read_recording {offset}
//       -> {data: base64} of the opened recording's bytes from `offset`, at
//          most kRecordingPartBytes of them; the recording is let go once its
//          last part has been read.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "core/byte_log.hpp"
#include "core/result.hpp"
#include "core/site_report.hpp"

namespace velmora::win {

inline constexpr std::size_t kRecordingPartBytes = 3u * 1024 * 1024;

// What a save dialog is for: its title and the file types it offers.
enum class SaveDialog { log, report };

// The desktop's file dialogs (a test answers them itself). Each returns the
// chosen path, nothing when the user cancelled, or the failure to show it.
class FilePicker {
 public:
  virtual ~FilePicker() = default;
  virtual Result<std::optional<std::wstring>> pick_save(const std::wstring& name, SaveDialog what) = 0;
  virtual Result<std::optional<std::wstring>> pick_open() = 0;
};

// IFileSaveDialog and IFileOpenDialog, modal over `owner()` (called when a
// dialog opens; may be null). Main thread only, in its single-threaded COM
// apartment.
std::unique_ptr<FilePicker> make_shell_picker(std::function<HWND()> owner);

struct LogFileHooks {
  std::unique_ptr<FilePicker> picker;
  // Runs a step on the main thread from its loop, never inside the web
  // view's event handler that delivered the request (the dialogs run a modal
  // loop of their own). Callable from any thread.
  std::function<void(std::function<void()>)> on_main;
  // Runs file work away from the main thread.
  std::function<void(std::function<void()>)> in_background;
  std::size_t limit = ByteLog::kDefaultLimit;
};

// The component with the four commands.
Component make_log_files(LogFileHooks hooks);

// The user's documents folder when it exists, else the profile folder.
std::wstring default_save_folder();

// Writes `bytes` into a fresh file beside `path` and moves it into place,
// replacing a file (or link) of that name, never writing through a link; on
// failure nothing at `path` changes. The error is an
// OperationError with the system's message and the path.
Result<void> write_file_replacing(const std::wstring& path, const Bytes& bytes);

// Writes each file as `folder`\`stem``suffix`, in order, and returns the
// names written. A stem or name with "\\", "/", ":" or ".." is refused
// (SecurityError) before anything is written; the folder is held open
// without delete sharing, so it cannot be renamed or replaced meanwhile; a
// name that is a link (any reparse point) or a device is refused, and each
// file is written as write_file_replacing does. A failure names the file and
// why; the files before it stay.
Result<std::vector<std::string>> write_site_report(const std::wstring& folder, const std::wstring& stem,
                                                   const std::vector<SiteReportFile>& files);

// The whole file, refused (RangeError) when it holds more than `limit` bytes.
Result<Bytes> read_whole_file(const std::wstring& path, std::size_t limit);

}  // namespace velmora::win
