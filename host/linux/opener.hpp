// Opening a URL outside the program: with the desktop's default handler for
// its scheme, or with a named program. Nothing goes through a shell.
#pragma once

#include <optional>
#include <string>

#include "core/result.hpp"

namespace velmora::links {

// Hands `url`, unchanged and as one argument, to `program` (looked up on PATH
// unless it contains a "/"), or to the default application for the URL's
// scheme when no program is given. Returns when the launch has returned, not
// when the program ends. Blocks: call it off the main thread.
// A failure is an "OperationError" whose message is the system's message
// followed by " (os error {code})"; a URL or program name with a NUL byte in it
// is refused as an invalid argument.
Result<void> open_url(const std::string& url, const std::optional<std::string>& program);

}  // namespace velmora::links
