/*
 * Moves logs, reports and recordings between the page and files the user picks. For a save or an
 * open, the handler checks the request, the dialog runs through on_main, the file work runs
 * through in_background, and the outcome goes to the Responder. The queued steps share one State,
 * which holds the collected parts, the opened recording and the flag that admits one dialog at a
 * time. Workers post changes to it back to the main thread. A recording has to be opened before it
 * can be read in parts, and saves reach their final name by moving a finished temporary file.
 */
#include "windows/log_files.hpp"

#include <knownfolders.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <ctime>
#include <utility>

#include "core/base64.hpp"
#include "core/command_args.hpp"
#include "windows/text.hpp"

namespace velmora::win {

using Microsoft::WRL::ComPtr;

namespace {

const Error kDialogBusy{"InvalidStateError", "A file dialog is already open."};
const Error kNoRecording{"InvalidStateError", "No recording is open."};

// A limit that is a whole number of MiB is shown in MiB, any other in bytes: 16777216 gives "16
// MiB", 1500 gives "1500 bytes".
Error too_large(std::size_t limit, const std::string& what) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string bound = limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB" : std::to_string(limit) + " bytes";
  return {"RangeError", what + " takes at most " + bound};
}

// Takes the code as an argument, so the caller reads GetLastError before the text conversions here
// can change it.
Error file_error(DWORD code, const std::wstring& path) {
  return {"OperationError", os_error_text(code) + " (" + narrow(path) + ")"};
}

std::wstring file_name_of(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// What the commands share between requests; main thread only.
struct State {
  LogFileHooks hooks;
  Bytes upload;                  // the parts of a log collected so far
  // Set in the request handler before the dialog step is queued, and cleared on the main thread by
  // the step that ends the work. An exit that left it set would make both saves and open_recording
  // refuse with kDialogBusy from then on.
  bool dialog_open = false;      // a dialog, or the file work after it, is under way
  Bytes recording;               // the opened recording, until its last part is read
  // Kept apart from the bytes because an opened file may be empty, and reading it at offset 0 must
  // still succeed.
  bool recording_open = false;
};

// Collects parts until one comes without `more`, then takes the whole log out of State and hands
// it from the dialog step to the write step. The reply to that last part waits until the user has
// cancelled or the write has ended.
void save_log(const std::shared_ptr<State>& state, const CommandRequest& request, Responder respond) {
  auto data = read_string_arg(request, "save_log", "data", ArgPresence::required);
  if (!data) return respond(CommandReply::failure(data.error()));
  if (state->dialog_open) return respond(CommandReply::failure(kDialogBusy));
  auto part = base64_decode(**data);
  if (!part) {
    // A bad part voids the ones before it, so the next save starts from empty instead of
    // continuing a log with a gap.
    state->upload.clear();
    return respond(CommandReply::failure(
        {"TypeError", "invalid args `data` for command `save_log`: not base64 text"}));
  }
  // The subtraction cannot wrap, since the collected bytes never exceed the limit. With a limit of
  // 10 and 7 bytes held, a part of 3 fits, while a part of 4 is refused and empties the
  // collection.
  if (part->size() > state->hooks.limit - state->upload.size()) {
    state->upload.clear();
    return respond(CommandReply::failure(too_large(state->hooks.limit, "Save Log")));
  }
  state->upload.insert(state->upload.end(), part->begin(), part->end());
  // std::get throws for a body that is not JSON; this counts on read_string_arg having refused
  // such a request.
  const Json& args = std::get<Json>(request.args);
  // Only a JSON true asks for more; false, 1 or "true" ends the log just as a missing key does.
  if (auto more = args.find("more"); more != args.end() && *more == true) {
    return respond(CommandReply::success(Json{{"more", true}}));
  }

  // Emptying `upload` here lets the next log start afresh. The shared pointer keeps the queued
  // callbacks copyable, as std::function requires, without copying the log along with them.
  auto bytes = std::make_shared<const Bytes>(std::exchange(state->upload, {}));
  state->dialog_open = true;
  state->hooks.on_main([state, bytes, respond] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    auto picked = state->hooks.picker->pick_save(widen(default_log_name(local)), SaveDialog::log);
    // No result means the dialog failed; a result without a path means the user cancelled. Either
    // way the bytes go away with this callback, so a new attempt has to send the log again.
    if (!picked || !*picked) {
      state->dialog_open = false;
      return respond(picked ? CommandReply::success(Json{{"saved", false}})
                            : CommandReply::failure(picked.error()));
    }
    state->hooks.in_background([state, bytes, respond, path = **picked] {
      auto written = write_file_replacing(path, *bytes);
      // This runs on a worker while the flag belongs to the main thread, so it is cleared through
      // on_main. The responder is called right here and therefore has to work off the main thread.
      state->hooks.on_main([state] { state->dialog_open = false; });
      respond(written ? CommandReply::success(
                            Json{{"saved", true}, {"path", narrow(path)}, {"bytes", bytes->size()}})
                      : CommandReply::failure(written.error()));
    });
  });
}

// The chosen path's folder (a drive's root keeps its backslash) and the
// report's stem: the file name without ".html", in any case.
std::pair<std::wstring, std::wstring> report_folder_and_stem(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  std::wstring folder = slash == std::wstring::npos ? L"." : path.substr(0, slash);
  // For "C:\site.html" the cut leaves "C:", which Windows reads as the current directory of that
  // drive; adding the backslash makes it the root.
  if (!folder.empty() && folder.back() == L':') folder += L'\\';
  std::wstring stem = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; };
  // "Plan.HTML" becomes "Plan". A name that is nothing but ".html" has exactly 5 characters and is
  // kept whole, so the stem does not end up empty.
  if (stem.size() > 5 && std::equal(stem.end() - 5, stem.end(), L".html", [&](wchar_t a, wchar_t b) {
        return lower(a) == b;
      }))
    stem.resize(stem.size() - 5);
  return {std::move(folder), std::move(stem)};
}

// The picked path only supplies a folder and a stem; write_site_report builds the real names from
// these and the suffixes. The arguments are checked before the dialog is queued, so a malformed
// request never shows one.
void save_site_report(const std::shared_ptr<State>& state, const CommandRequest& request, Responder respond) {
  if (state->dialog_open) return respond(CommandReply::failure(kDialogBusy));
  const Json* args = std::get_if<Json>(&request.args);
  if (!args) return respond(CommandReply::failure(site_report_args_error()));
  auto read = read_site_report_args(*args);
  if (!read) return respond(CommandReply::failure(read.error()));
  auto files = std::make_shared<const std::vector<SiteReportFile>>(std::move(read->files));
  state->dialog_open = true;
  state->hooks.on_main([state, files, respond, name = widen(read->name)] {
    auto picked = state->hooks.picker->pick_save(name, SaveDialog::report);
    if (!picked || !*picked) {
      state->dialog_open = false;
      return respond(picked ? CommandReply::success(Json{{"saved", false}})
                            : CommandReply::failure(picked.error()));
    }
    state->hooks.in_background([state, files, respond, path = **picked] {
      const auto [folder, stem] = report_folder_and_stem(path);
      auto written = write_site_report(folder, stem, *files);
      state->hooks.on_main([state] { state->dialog_open = false; });
      respond(written ? CommandReply::success(Json{{"saved", true}, {"folder", narrow(folder)}, {"files", *written}})
                      : CommandReply::failure(written.error()));
    });
  });
}

void open_recording(const std::shared_ptr<State>& state, Responder respond) {
  if (state->dialog_open) return respond(CommandReply::failure(kDialogBusy));
  state->dialog_open = true;
  // The previous recording is dropped before the user has chosen, so after a cancelled or failed
  // open there is nothing left to read.
  state->recording = {};
  state->recording_open = false;
  state->hooks.on_main([state, respond] {
    auto picked = state->hooks.picker->pick_open();
    if (!picked || !*picked) {
      state->dialog_open = false;
      return respond(picked ? CommandReply::success(Json{{"opened", false}})
                            : CommandReply::failure(picked.error()));
    }
    state->hooks.in_background([state, respond, path = **picked] {
      auto read = read_whole_file(path, state->hooks.limit);
      // The result is put behind a shared pointer so that the next callback can be copied without
      // copying the file's bytes.
      auto bytes = std::make_shared<Result<Bytes>>(std::move(read));
      state->hooks.on_main([state, respond, bytes, name = narrow(file_name_of(path))] {
        state->dialog_open = false;
        if (!*bytes) return respond(CommandReply::failure(bytes->error()));
        // Taken before the move below, which gives the bytes away. The reply comes after the
        // recording is stored, so a read sent in answer to it finds the data.
        const std::size_t size = (*bytes)->size();
        state->recording = std::move(**bytes);
        state->recording_open = true;
        respond(CommandReply::success(Json{{"opened", true}, {"name", name}, {"size", size}}));
      });
    });
  });
}

void read_recording(const std::shared_ptr<State>& state, const CommandRequest& request, Responder respond) {
  const Json* args = std::get_if<Json>(&request.args);
  const Json* offset = nullptr;
  if (args && args->is_object()) {
    if (auto it = args->find("offset"); it != args->end()) offset = &*it;
  }
  // Whole and not negative (JSON text gives an unsigned number; a signed one
  // from code may still be it).
  if (!offset || !(offset->is_number_unsigned() || (offset->is_number_integer() && offset->get<std::int64_t>() >= 0))) {
    return respond(CommandReply::failure(
        {"TypeError", "invalid args `offset` for command `read_recording`: expected a whole number of bytes"}));
  }
  if (!state->recording_open) return respond(CommandReply::failure(kNoRecording));
  const Bytes& all = state->recording;
  // Compared as 64 bits before the cast to size_t, so a huge offset cannot be cut down to one that
  // looks valid.
  const auto from = offset->get<std::uint64_t>();
  // An offset equal to the size passes and yields empty data; an empty recording is read this way.
  if (from > all.size()) {
    return respond(CommandReply::failure({"RangeError", "offset " + std::to_string(from) +
                                                            " is past the recording's end (" +
                                                            std::to_string(all.size()) + " bytes)"}));
  }
  const std::size_t begin = std::size_t(from);
  // A full part is 3145728 bytes, a multiple of 3, so its base64 text has no padding. A recording
  // of 7000000 bytes is read at offsets 0, 3145728 and 6291456, the last part holding 708544
  // bytes.
  const std::size_t n = std::min(kRecordingPartBytes, all.size() - begin);
  std::string data = base64_encode(all.data() + begin, n);
  // Reaching the end closes the recording whatever was read before, and a further read gets
  // kNoRecording. The encoding has to come first because `all` refers to the bytes dropped here.
  if (begin + n == all.size()) {
    state->recording = {};
    state->recording_open = false;
  }
  respond(CommandReply::success(Json{{"data", std::move(data)}}));
}

// ---- The desktop's dialogs ----

class ShellPicker final : public FilePicker {
 public:
  explicit ShellPicker(std::function<HWND()> owner) : owner_(std::move(owner)) {}

  Result<std::optional<std::wstring>> pick_save(const std::wstring& name, SaveDialog what) override {
    ComPtr<IFileSaveDialog> dialog;
    HRESULT hr = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                  reinterpret_cast<void**>(dialog.GetAddressOf()));
    if (FAILED(hr)) return dialog_error(hr);
    const bool report = what == SaveDialog::report;
    const COMDLG_FILTERSPEC types[] = {
        report ? COMDLG_FILTERSPEC{L"Site report (*.html)", L"*.html"} : COMDLG_FILTERSPEC{L"NMEA log (*.nmea)", L"*.nmea"},
        {L"All files", L"*.*"}};
    dialog->SetFileTypes(2, types);
    // Added by the dialog when the user types a name without an extension, so "track" is saved as
    // "track.nmea".
    dialog->SetDefaultExtension(report ? L"html" : L"nmea");
    dialog->SetTitle(report ? L"Save Report" : L"Save Log");
    dialog->SetFileName(name.c_str());
    return show(dialog.Get(), FOS_OVERWRITEPROMPT);
  }

  Result<std::optional<std::wstring>> pick_open() override {
    ComPtr<IFileOpenDialog> dialog;
    HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(dialog.GetAddressOf()));
    if (FAILED(hr)) return dialog_error(hr);
    const COMDLG_FILTERSPEC types[] = {{L"NMEA recordings (*.nmea, *.txt, *.log)", L"*.nmea;*.txt;*.log"},
                                       {L"All files", L"*.*"}};
    dialog->SetFileTypes(2, types);
    dialog->SetTitle(L"Open a recording");
    return show(dialog.Get(), FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
  }

 private:
  static Error dialog_error(HRESULT hr) { return {"OperationError", os_error_text(DWORD(hr))}; }

  Result<std::optional<std::wstring>> show(IFileDialog* dialog, FILEOPENDIALOGOPTIONS extra) {
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // The dialog's own defaults are kept and added to. FOS_FORCEFILESYSTEM limits the choice to
    // items with a file system path, which SIGDN_FILESYSPATH needs below; FOS_NOCHANGEDIR keeps
    // browsing from moving the process's current directory.
    dialog->SetOptions(options | extra | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
    ComPtr<IShellItem> folder;
    // The start folder is a convenience: when it cannot be resolved, the dialog still opens where
    // it would by itself.
    if (SUCCEEDED(SHCreateItemFromParsingName(default_save_folder().c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(folder.GetAddressOf())))) {
      dialog->SetFolder(folder.Get());
    }
    HRESULT hr = dialog->Show(owner_ ? owner_() : nullptr);
    // Cancelling arrives as a failure code, so it has to be sorted out before the FAILED test or
    // it would be reported as an error.
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::wstring>{};
    if (FAILED(hr)) return dialog_error(hr);
    ComPtr<IShellItem> item;
    hr = dialog->GetResult(item.GetAddressOf());
    if (FAILED(hr)) return dialog_error(hr);
    PWSTR path = nullptr;
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    if (FAILED(hr)) return dialog_error(hr);
    // Copied first, because the shell's string has to be given back with CoTaskMemFree.
    std::wstring chosen(path);
    CoTaskMemFree(path);
    return std::optional<std::wstring>{std::move(chosen)};
  }

  std::function<HWND()> owner_;
};

// Sole owner of a file handle, closed at the end of the scope. Empty is INVALID_HANDLE_VALUE,
// which CreateFileW returns on failure, and not null.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  // Closes now; false with the system's error when closing failed.
  bool close() {
    // The member is emptied before closing, so the destructor cannot close the same handle again.
    // Closing an empty one counts as success.
    const HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
    return h == INVALID_HANDLE_VALUE || CloseHandle(h);
  }

 private:
  HANDLE h_;
};

}  // namespace

std::unique_ptr<FilePicker> make_shell_picker(std::function<HWND()> owner) {
  return std::make_unique<ShellPicker>(std::move(owner));
}

std::wstring default_save_folder() {
  for (const KNOWNFOLDERID& id : {FOLDERID_Documents, FOLDERID_Profile}) {
    PWSTR folder = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &folder)) && folder) {
      std::wstring path(folder);
      CoTaskMemFree(folder);
      // A known folder can be configured yet absent, for instance when redirected to a drive that
      // is not there; the next candidate is tried then.
      const DWORD attributes = GetFileAttributesW(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return path;
    } else {
      // The shell's buffer is to be freed even when the call fails; CoTaskMemFree accepts null.
      CoTaskMemFree(folder);
    }
  }
  return L".";
}

namespace {

// Writes `size` bytes into a fresh file beside `path` and moves it onto
// `path`, replacing what is there (a link itself, never what it points at);
// returns the system's error, with nothing left beside it. The fresh file is
// made under a name of its own (CREATE_NEW): no file or link there is ever
// opened, so nothing is written through one.
DWORD write_beside_and_move(const std::wstring& path, const char* data, std::size_t size) {
  static std::atomic<unsigned> made{0};
  const std::size_t slash = path.find_last_of(L"\\/");
  // Keeps the trailing slash so that the temporary name can be appended; without a slash the
  // current directory is used. Sharing the target's folder puts both names on one volume, so the
  // final move is a rename and needs no copying.
  const std::wstring folder = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  std::wstring temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    wchar_t name[40];
    // Process id, then a running counter mixed with the tick count: id 0x1a2c, counter 5 and tick
    // 0x1000 give "vel1a2c-1005.tmp". The longest name has 24 characters, well inside the 40.
    swprintf(name, 40, L"vel%lx-%x.tmp", GetCurrentProcessId(), made.fetch_add(1) ^ unsigned(GetTickCount64()));
    temp = folder + name;
    h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name already taken is worth another try; an error such as a missing folder or denied
    // access would just repeat.
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return GetLastError();
  }
  Handle file(h);
  if (!file.ok()) return ERROR_FILE_EXISTS;
  DWORD error = ERROR_SUCCESS;
  std::size_t done = 0;
  while (error == ERROR_SUCCESS && done < size) {
    // WriteFile counts in a DWORD, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three writes. With no data the loop is skipped and an empty file is still put
    // in place.
    const DWORD chunk = DWORD(std::min<std::size_t>(size - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(file.get(), data + done, chunk, &wrote, nullptr)) {
      error = GetLastError();
    } else if (wrote == 0) {
      // A write that succeeds without taking any bytes would otherwise keep this loop going
      // forever.
      error = ERROR_WRITE_FAULT;
    }
    done += wrote;
  }
  if (error == ERROR_SUCCESS && !FlushFileBuffers(file.get())) error = GetLastError();
  // close() stands first so that it runs even after an earlier error, whose code is then kept. The
  // file was opened without sharing, so it must be closed before it can be moved or deleted.
  if (!file.close() && error == ERROR_SUCCESS) error = GetLastError();
  if (error == ERROR_SUCCESS &&
      !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (error != ERROR_SUCCESS) DeleteFileW(temp.c_str());
  return error;
}

}  // namespace

Result<void> write_file_replacing(const std::wstring& path, const Bytes& bytes) {
  const DWORD error = write_beside_and_move(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (error != ERROR_SUCCESS) return file_error(error, path);
  return {};
}

Result<std::vector<std::string>> write_site_report(const std::wstring& folder, const std::wstring& stem,
                                                   const std::vector<SiteReportFile>& files) {
  const std::string folder_text = narrow(folder);
  // The colon is among the refused characters because on Windows it can name a drive or an
  // alternate data stream.
  if (auto names = check_site_report_names(folder_text, narrow(stem), files, "\\/:"); !names) return names.error();
  // Held open without delete sharing while the files are written: the
  // folder cannot be renamed or replaced by another one meanwhile.
  Handle dir(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  const auto folder_error = [&](DWORD code) {
    return Error{"OperationError", "Could not open the folder " + folder_text + ": " + os_error_text(code)};
  };
  if (!dir.ok()) return folder_error(GetLastError());
  BY_HANDLE_FILE_INFORMATION about{};
  if (!GetFileInformationByHandle(dir.get(), &about)) return folder_error(GetLastError());
  // CreateFileW opens an ordinary file just as well, so the attributes have to tell whether this
  // is a folder.
  if (!(about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return folder_error(ERROR_DIRECTORY);
  // A drive root such as "D:\" already ends in a separator and is used as it is; "D:\out" gets one
  // added.
  const bool separated = !folder.empty() && (folder.back() == L'\\' || folder.back() == L'/');
  const std::wstring base = separated ? folder : folder + L'\\';
  std::vector<std::string> written;
  for (const auto& file : files) {
    const std::wstring name = stem + widen(file.suffix);
    const std::wstring path = base + name;
    // What already has the name is looked at, never opened through: a link
    // (any reparse point) or a device is refused, not replaced.
    std::string reason;
    // When nothing can be opened here, `reason` stays empty and the write goes ahead; if the name
    // is unusable, the write reports its own error.
    Handle there(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr));
    if (there.ok()) {
      BY_HANDLE_FILE_INFORMATION info{};
      if (GetFileType(there.get()) != FILE_TYPE_DISK) reason = "it is a device, not a file";
      else if (GetFileInformationByHandle(there.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        reason = "it is a link, which is not followed";
      there.close();
    }
    // A refused name skips the write, and ERROR_SUCCESS only fills the slot: the failure below
    // then takes its text from `reason`.
    const DWORD error = reason.empty() ? write_beside_and_move(path, file.text.data(), file.text.size()) : ERROR_SUCCESS;
    if (!reason.empty() || error != ERROR_SUCCESS) {
      // The last argument tells whether earlier files of this report are already on disk, since
      // they are not removed.
      return site_report_write_failure(narrow(name), reason.empty() ? os_error_text(error) : reason, folder_text,
                                       !written.empty());
    }
    written.push_back(narrow(name));
  }
  return written;
}

// Sharing for writing lets a recording be opened while another program still appends to it, so the
// size read first is only a starting guess. The limit is checked against it and again as the
// buffer fills.
Result<Bytes> read_whole_file(const std::wstring& path, std::size_t limit) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return file_error(GetLastError(), path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return file_error(GetLastError(), path);
  const auto refused = [&] {
    Error error = too_large(limit, "A recording");
    error.message += " (" + narrow(path) + ")";
    return error;
  };
  if (std::uint64_t(size.QuadPart) > limit) return refused();
  // Read to the end, whatever the size said: the file may be growing.
  Bytes bytes(std::size_t(size.QuadPart) + 1);
  std::size_t have = 0;
  for (;;) {
    // The buffer starts one byte larger than the file, so a file that has not grown meets its end
    // without resizing. Growth stops at limit + 1 bytes: filling that last byte proves the file
    // too long. A 10-byte file that grows fills its 11 bytes, and the buffer then becomes 4118, or
    // limit + 1 if that is smaller.
    if (have == bytes.size()) {
      if (have > limit) return refused();
      bytes.resize(std::min(limit + 1, bytes.size() * 2 + 4096));
    }
    DWORD got = 0;
    const DWORD want = DWORD(std::min<std::size_t>(bytes.size() - have, 1u << 30));
    if (!ReadFile(file.get(), bytes.data() + have, want, &got, nullptr)) return file_error(GetLastError(), path);
    if (got == 0) break;
    have += got;
  }
  if (have > limit) return refused();
  bytes.resize(have);
  return bytes;
}

Component make_log_files(LogFileHooks hooks) {
  auto state = std::make_shared<State>();
  state->hooks = std::move(hooks);
  Component component;
  component.name = "log_files";
  component.commands = {"save_log", "save_site_report", "open_recording", "read_recording"};
  // Stands in for what the Linux host's serial layer offers: only the page
  // origin may call it, with no grant of its own.
  component.needs_grant = false;
  // The handler, the document callback and the queued steps each hold the shared State, so a
  // dialog or write under way keeps it alive.
  component.handle = [state](const CommandRequest& request, Responder respond) {
    if (request.name == "save_log") return save_log(state, request, std::move(respond));
    if (request.name == "save_site_report") return save_site_report(state, request, std::move(respond));
    if (request.name == "open_recording") return open_recording(state, std::move(respond));
    // Whatever name is left is taken as read_recording, so a command added to the list above needs
    // its own test before this line.
    read_recording(state, request, std::move(respond));
  };
  // `dialog_open` is left alone: a dialog or file work may still be running, and its own last step
  // clears the flag. Clearing it here would let a second dialog start meanwhile.
  component.on_document_gone = [state] {
    state->upload = {};
    state->recording = {};
    state->recording_open = false;
  };
  return component;
}

}  // namespace velmora::win
