// A stand-in for a program that opens URLs: writes what follows its own name
// on its command line, unchanged, to the file named by VELMORA_RECORD_FILE
// (UTF-8), so a test can see exactly what the opener handed over.
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const wchar_t* line = GetCommandLineW();
  // Skip the program's own name (quoted or not) and the one space after it.
  if (*line == L'"') {
    ++line;
    while (*line && *line != L'"') ++line;
    if (*line) ++line;
  } else {
    while (*line && *line != L' ') ++line;
  }
  if (*line == L' ') ++line;

  wchar_t path[MAX_PATH];
  if (!GetEnvironmentVariableW(L"VELMORA_RECORD_FILE", path, MAX_PATH)) return 2;
  const int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string text(std::size_t(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), n, nullptr, nullptr);
  // Written to a temporary name and moved, so the test never reads half a file.
  const std::wstring partial = std::wstring(path) + L".part";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(file);
  return MoveFileExW(partial.c_str(), path, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
