#include "windows/scheme.hpp"

#include <shlwapi.h>
#include <wrl/client.h>

#include "windows/components.hpp"
#include "windows/text.hpp"

namespace velmora::win {

using Microsoft::WRL::ComPtr;

std::wstring response_headers(const Response& response) {
  std::string block;
  for (const auto& [name, value] : response.headers) {
    if (!block.empty()) block += "\r\n";
    block += name + ": " + value;
  }
  if (response.encoding == BodyEncoding::brotli) block += "\r\nContent-Encoding: br";
  return widen(block);
}

HRESULT answer_request(ICoreWebView2Environment* environment, const AssetStore& assets,
                       ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  HRESULT hr = args->get_Request(&request);
  if (FAILED(hr)) return hr;
  LPWSTR uri = nullptr;
  hr = request->get_Uri(&uri);
  if (FAILED(hr)) return hr;
  const Response response = serve_stored(assets, kPageOrigin, take_co_string(uri));

  ComPtr<IStream> body;
  body.Attach(SHCreateMemStream(response.body.data(), UINT(response.body.size())));
  if (!body) return E_OUTOFMEMORY;
  const std::wstring headers = response_headers(response);
  ComPtr<ICoreWebView2WebResourceResponse> answer;
  hr = environment->CreateWebResourceResponse(
      body.Get(), response.status, response.status == 200 ? L"OK" : L"Internal Server Error",
      headers.c_str(), &answer);
  if (FAILED(hr)) return hr;
  return args->put_Response(answer.Get());
}

}  // namespace velmora::win
