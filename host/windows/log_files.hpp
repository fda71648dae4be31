// Save Log and recordings in the Windows program. The engine reads the port
// itself (its own Web Serial API), so the page keeps the received bytes and
// hands them over; the host asks for the file in the desktop's own dialogs and
// reads and writes it.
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

#include "core/bridge.hpp"
#include "core/byte_log.hpp"
#include "core/result.hpp"

namespace velmora::win {

inline constexpr std::size_t kRecordingPartBytes = 3u * 1024 * 1024;

// The desktop's file dialogs (a test answers them itself). Each returns the
// chosen path, nothing when the user cancelled, or the failure to show it.
class FilePicker {
 public:
  virtual ~FilePicker() = default;
  virtual Result<std::optional<std::wstring>> pick_save(const std::wstring& name) = 0;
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

// The component with the three commands.
Component make_log_files(LogFileHooks hooks);

// The user's documents folder when it exists, else the profile folder.
std::wstring default_save_folder();

// Writes `bytes` beside `path` and moves them into place, replacing a file
// of that name; on failure nothing at `path` changes. The error is an
// OperationError with the system's message and the path.
Result<void> write_file_replacing(const std::wstring& path, const Bytes& bytes);

// The whole file, refused (RangeError) when it holds more than `limit` bytes.
Result<Bytes> read_whole_file(const std::wstring& path, std::size_t limit);

}  // namespace velmora::win
