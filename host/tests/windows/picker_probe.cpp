// Shows the program's own save or open dialog (windows/log_files.cpp) and
// reports the answer on standard output, for a test that drives the dialog
// as a user would:
//   velmora_picker_probe save   -> "saved <path>" after writing "probe\r\n" there
//   velmora_picker_probe open   -> "opened <path> <size>"
// or "cancelled", or "error <message>"; first the line "folder <path>", the
// folder the dialogs start in.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "windows/log_files.hpp"
#include "windows/text.hpp"

int wmain(int argc, wchar_t** argv) {
  using namespace velmora::win;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  const std::wstring mode = argc > 1 ? argv[1] : L"save";
  std::printf("folder %s\n", narrow(default_save_folder()).c_str());
  std::fflush(stdout);
  auto picker = make_shell_picker([] { return HWND(nullptr); });
  auto picked = mode == L"open" ? picker->pick_open() : picker->pick_save(L"velmora-20261215-101500.nmea", SaveDialog::log);
  std::string line;
  if (!picked) {
    line = "error " + picked.error().message;
  } else if (!*picked) {
    line = "cancelled";
  } else if (mode == L"open") {
    auto bytes = read_whole_file(**picked, velmora::ByteLog::kDefaultLimit);
    line = bytes ? "opened " + narrow(**picked) + " " + std::to_string(bytes->size()) : "error " + bytes.error().message;
  } else {
    const velmora::Bytes probe = {'p', 'r', 'o', 'b', 'e', '\r', '\n'};
    auto written = write_file_replacing(**picked, probe);
    line = written ? "saved " + narrow(**picked) : "error " + written.error().message;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return 0;
}
