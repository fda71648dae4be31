// Opening a URL outside the program through the Windows shell: with the
// program registered for its scheme, or with a named program.
#pragma once

#include <optional>
#include <string>

#include "core/result.hpp"

namespace velmora::win {

// ShellExecuteExW with no verb and SW_SHOWNORMAL: the URL as the file, or the
// program as the file and the URL, unchanged, as its parameters. Returns when
// the call has returned. A failure is an "OperationError" whose message is the
// system's message followed by " (os error {code})"; a URL or program name
// with a NUL byte in it is refused as an invalid parameter rather than handed
// over cut short.
Result<void> open_url(const std::string& url, const std::optional<std::string>& program);

}  // namespace velmora::win
