// Environment creation, settings, handlers and start-up scripts of the web
// view. Everything here runs on the main thread, a single-threaded COM
// apartment.
#include "windows/webview.hpp"

#include <knownfolders.h>
#include <ole2.h>
#include <shlobj.h>

#include <stdexcept>

#include "core/navigation.hpp"
#include "windows/com_callback.hpp"
#include "windows/com_object.hpp"
#include "windows/components.hpp"
#include "windows/scheme.hpp"
#include "windows/text.hpp"

namespace velmora::win {

using Microsoft::WRL::ComPtr;

namespace {

constexpr wchar_t kDisabledFeatures[] =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
constexpr wchar_t kAutoplay[] = L" --autoplay-policy=no-user-gesture-required";

LPWSTR co_string(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (out) std::memcpy(out, text.c_str(), bytes);
  return out;
}

// The options handed to the environment: browser arguments and language.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions(std::wstring arguments, std::wstring language)
      : ComObject({IID_ICoreWebView2EnvironmentOptions}),
        arguments_(std::move(arguments)),
        language_(std::move(language)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    *value = co_string(arguments_);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    *value = co_string(language_);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    *value = co_string(VELMORA_WEBVIEW2_TARGET_VERSION);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }

 private:
  std::wstring arguments_;
  std::wstring language_;
};

// Drops from outside land here instead of in the web view: taken, and nothing
// happens to the page.
class HostDropTarget final : public ComObject<IDropTarget> {
 public:
  HostDropTarget() : ComObject({IID_IDropTarget}) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
};

// The interface `iid` of `from`, or null. (By IID: MinGW has no __uuidof for
// the SDK's interfaces.)
template <class T>
ComPtr<T> query(IUnknown* from, const IID& iid) {
  ComPtr<T> out;
  from->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

void check(HRESULT hr, const char* what) {
  if (FAILED(hr)) throw std::runtime_error(std::string(what) + ": " + os_error_text(DWORD(hr)));
}

// Dispatches the thread's messages until `done` is set by a completion handler.
void pump_until(const bool& done) {
  MSG msg;
  while (!done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void take_drops(HWND child) {
  auto* target = new HostDropTarget;
  EnumChildWindows(
      child,
      [](HWND window, LPARAM data) -> BOOL {
        RevokeDragDrop(window);
        RegisterDragDrop(window, reinterpret_cast<IDropTarget*>(data));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(target));
  target->Release();  // the windows hold their own references
}

}  // namespace

std::wstring browser_arguments() { return std::wstring(kDisabledFeatures) + kAutoplay; }

std::optional<std::wstring> ui_language() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const LCID lcid = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  if (LCIDToLocaleName(lcid, name, LOCALE_NAME_MAX_LENGTH, LOCALE_ALLOW_NEUTRAL_NAMES) <= 1)
    return std::nullopt;
  std::wstring text(name);
  if (text.size() > 32) return std::nullopt;
  return text;
}

std::optional<std::wstring> user_data_folder(const std::string& identifier) {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  if (FAILED(hr) || !folder) {
    CoTaskMemFree(folder);
    return std::nullopt;
  }
  std::wstring path(folder);
  CoTaskMemFree(folder);
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path + widen(identifier);
}

WebViewHost::WebViewHost(HWND child, const AppContext& ctx, const WindowConfig& config,
                         const Dispatcher& dispatcher,
                         const std::vector<std::string>& start_scripts)
    : ctx_(ctx), bridge_(dispatcher, config.label) {
  // Environment: user-data folder, browser arguments, language.
  const std::optional<std::wstring> data_folder = user_data_folder(ctx.config.identifier);
  auto* options = new EnvironmentOptions(browser_arguments(), ui_language().value_or(L""));
  bool created = false;
  HRESULT result = S_OK;
  auto* on_environment =
      make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                    ICoreWebView2Environment*>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [&](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
            result = hr;
            if (SUCCEEDED(hr)) environment_ = environment;
            created = true;
            return S_OK;
          });
  HRESULT hr = CreateCoreWebView2EnvironmentWithOptions(
      nullptr, data_folder ? data_folder->c_str() : nullptr, options, on_environment);
  options->Release();
  on_environment->Release();
  check(hr, "cannot create the web view environment");
  pump_until(created);
  check(result, "cannot create the web view environment");

  // Controller inside the child window.
  created = false;
  auto* on_controller =
      make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                    ICoreWebView2Controller*>(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          [&](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
            result = hr;
            if (SUCCEEDED(hr)) controller_ = controller;
            created = true;
            return S_OK;
          });
  hr = environment_->CreateCoreWebView2Controller(child, on_controller);
  on_controller->Release();
  check(hr, "cannot create the web view");
  pump_until(created);
  check(result, "cannot create the web view");
  check(controller_->get_CoreWebView2(&view_), "cannot reach the web view");

  // Settings.
  ComPtr<ICoreWebView2Settings> settings;
  check(view_->get_Settings(&settings), "cannot reach the web view's settings");
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_IsZoomControlEnabled(config.zoom_hotkeys ? TRUE : FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(TRUE);
  settings->put_IsScriptEnabled(config.javascript_disabled ? FALSE : TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  if (auto s4 = query<ICoreWebView2Settings4>(settings.Get(), IID_ICoreWebView2Settings4))
    s4->put_IsGeneralAutofillEnabled(config.autofill);
  if (auto s5 = query<ICoreWebView2Settings5>(settings.Get(), IID_ICoreWebView2Settings5))
    s5->put_IsPinchZoomEnabled(config.zoom_hotkeys);
  if (auto s6 = query<ICoreWebView2Settings6>(settings.Get(), IID_ICoreWebView2Settings6))
    s6->put_IsSwipeNavigationEnabled(FALSE);
  if (auto s9 = query<ICoreWebView2Settings9>(settings.Get(), IID_ICoreWebView2Settings9))
    s9->put_IsNonClientRegionSupportEnabled(TRUE);

  // New windows are dropped: handled, without a window.
  EventRegistrationToken token{};
  auto* on_new_window = make_callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                      ICoreWebView2NewWindowRequestedEventArgs*>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        return args->put_Handled(TRUE);
      });
  hr = view_->add_NewWindowRequested(on_new_window, &token);
  on_new_window->Release();
  check(hr, "cannot listen for new-window requests");

  // The command bridge, and the end of each document for its components. The
  // window never leaves the page origin: links outside reach the user's
  // browser through the link interceptor, every other way out is cancelled
  // and the document stays.
  bridge_.attach(view_.Get());
  auto* on_navigation = make_callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                      ICoreWebView2NavigationStartingEventArgs*>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        LPWSTR uri = nullptr;
        const HRESULT read = args->get_Uri(&uri);
        if (FAILED(read) || !within_page_origin(take_co_string(uri), kPageOrigin))
          return args->put_Cancel(TRUE);
        bridge_.document_gone();
        return S_OK;
      });
  hr = view_->add_NavigationStarting(on_navigation, &token);
  on_navigation->Release();
  check(hr, "cannot listen for navigations");

  // Every request for the page origin is answered from the asset store.
  const std::wstring filter = widen(std::string(kPageOrigin) + "/*");
  check(view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
        "cannot intercept the page origin");
  auto* on_request = make_callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebResourceRequestedEventArgs*>(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        return answer_request(environment_.Get(), *ctx_.assets, args);
      });
  hr = view_->add_WebResourceRequested(on_request, &token);
  on_request->Release();
  check(hr, "cannot intercept the page origin");

  // Start-up scripts, in order, before the first navigation.
  std::size_t pending = start_scripts.size();
  HRESULT script_result = S_OK;
  for (const std::string& script : start_scripts) {
    auto* on_added = make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                   HRESULT, LPCWSTR>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [&](HRESULT added, LPCWSTR) -> HRESULT {
          if (FAILED(added)) script_result = added;
          --pending;
          return S_OK;
        });
    hr = view_->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), on_added);
    on_added->Release();
    check(hr, "cannot add a start-up script");
  }
  bool scripts_done = pending == 0;
  MSG msg;
  while (!scripts_done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    scripts_done = pending == 0;
  }
  check(script_result, "cannot add a start-up script");

  // Drops from outside go to the host, not the page.
  if (auto c4 = query<ICoreWebView2Controller4>(controller_.Get(), IID_ICoreWebView2Controller4))
    c4->put_AllowExternalDrop(FALSE);
  take_drops(child);

  RECT bounds;
  GetClientRect(child, &bounds);
  controller_->put_Bounds(bounds);
  const std::wstring start = widen(std::string(kPageOrigin) + "/");
  check(view_->Navigate(start.c_str()), "cannot open the start page");
  if (config.visible) controller_->put_IsVisible(TRUE);
  if (config.focus) focus();
}

void WebViewHost::set_bounds(const RECT& bounds) {
  if (controller_) controller_->put_Bounds(bounds);
}

void WebViewHost::parent_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void WebViewHost::focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

}  // namespace velmora::win
