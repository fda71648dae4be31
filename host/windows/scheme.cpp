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

const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200:
      return L"OK";
    case 414:
      return L"URI Too Long";
    default:
      return L"Internal Server Error";
  }
}

HRESULT answer_request(ICoreWebView2Environment* environment, const AssetStore& assets,
                       ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  HRESULT hr = args->get_Request(&request);
  if (FAILED(hr)) return hr;
  LPWSTR uri = nullptr;
  hr = request->get_Uri(&uri);
  if (FAILED(hr)) return hr;
  const std::string address = take_co_string(uri);
  // The method only decides whether a body goes: HEAD gets the GET answer's
  // status and headers, and no body.
  LPWSTR method = nullptr;
  hr = request->get_Method(&method);
  if (FAILED(hr)) return hr;
  const Response response = serve_stored(assets, kPageOrigin, address, take_co_string(method));

  ComPtr<IStream> body;
  body.Attach(SHCreateMemStream(response.body.data(), UINT(response.body.size())));
  if (!body) return E_OUTOFMEMORY;
  const std::wstring headers = response_headers(response);
  ComPtr<ICoreWebView2WebResourceResponse> answer;
  hr = environment->CreateWebResourceResponse(
      body.Get(), response.status, reason_phrase(response.status), headers.c_str(), &answer);
  if (FAILED(hr)) return hr;
  return args->put_Response(answer.Get());
}

}  // namespace velmora::win
