#include "windows/opener.hpp"

#include <windows.h>
#include <shellapi.h>

#include "windows/text.hpp"

namespace velmora::win {

Result<void> open_url(const std::string& url, const std::optional<std::string>& program) {
  if (url.find('\0') != std::string::npos ||
      (program && program->find('\0') != std::string::npos))
    return Error{"OperationError", os_error_text(ERROR_INVALID_PARAMETER)};
  const std::wstring wide_url = widen(url);
  const std::wstring wide_program = program ? widen(*program) : std::wstring();

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = 0;
  info.hwnd = nullptr;
  info.lpVerb = nullptr;
  info.lpFile = program ? wide_program.c_str() : wide_url.c_str();
  info.lpParameters = program ? wide_url.c_str() : nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return {};
  return Error{"OperationError", os_error_text(GetLastError())};
}

}  // namespace velmora::win
