// The page origin's requests in the Windows web view: each one is answered by
// the serve routine; the adapter only copies the result across.
#pragma once

#include <windows.h>

#include <string>

#include <WebView2.h>

#include "core/serve.hpp"

namespace velmora::win {

// The header block the web view takes: "Name: value" lines separated by CR LF,
// plus "Content-Encoding: br" when the body is the stored Brotli stream.
std::wstring response_headers(const Response& response);

// The reason phrase that goes with each status the serve routine gives.
const wchar_t* reason_phrase(int status);

// Answers one intercepted request from the asset store.
HRESULT answer_request(ICoreWebView2Environment* environment, const AssetStore& assets,
                       ICoreWebView2WebResourceRequestedEventArgs* args);

}  // namespace velmora::win
