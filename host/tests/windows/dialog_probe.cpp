// Reads a top-level window the way an accessibility tool would: finds the
// window titled argv[1] and prints its title and, one per line, the class and
// text of each of its child windows ("class<TAB>text", UTF-8). Exit status 1
// when no such window exists.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring text_of(HWND window) {
  const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(std::size_t(length) + 1, L'\0');
  SendMessageW(window, WM_GETTEXT, WPARAM(text.size()), reinterpret_cast<LPARAM>(text.data()));
  text.resize(wcslen(text.c_str()));
  return text;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  struct Search {
    const wchar_t* title;
    HWND found;
  } search{argv[1], nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (IsWindowVisible(window) && text_of(window) == s->title) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (!search.found) return 1;
  std::printf("title\t%s\n", utf8(text_of(search.found)).c_str());
  EnumChildWindows(
      search.found,
      [](HWND child, LPARAM) -> BOOL {
        wchar_t name[256] = {};
        GetClassNameW(child, name, 256);
        std::printf("%s\t%s\n", utf8(name).c_str(), escaped(utf8(text_of(child))).c_str());
        return TRUE;
      },
      0);
  std::fflush(stdout);
  return 0;
}
