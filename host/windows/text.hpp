// Text across the Windows boundary: UTF-8 inside the host, UTF-16 at the
// system's interfaces, and the system's message for an error code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace velmora::win {

// Invalid sequences become U+FFFD either way.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message text for `code` (trailing line break and period kept
// as the system words it, trailing white space removed), followed by
// " (os error {code})".
std::string os_error_text(DWORD code);

// A COM string handed out by the web view (freed here).
std::string take_co_string(LPWSTR text);

}  // namespace velmora::win
