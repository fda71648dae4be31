// A test engine in place of the web view runtime, which Wine does not have:
// a WebView2Loader.dll with the loader's two entry points the program uses,
// whose environment, controller, web view and settings answer the program as
// the engine would and record every call (stand_in_record.hpp).
//
// Its scripted page reads stand-in-steps.jsonl beside the DLL once the
// program has navigated to its start page, one step a line, and does what a
// page or a user would do, one step after the other on the program's own
// main thread:
//   {"do": "request", "url": U, "method": "GET"}   a request through the filter
//   {"do": "message", "source": U, "text": T}      a web message (or "json": J)
//   {"do": "navigate", "url": U}                   a navigation starting
//   {"do": "new_window", "url": U}                 a new-window request
//   {"do": "resize", "width": W, "height": H}      the window's outer size
//   {"do": "dpi_changed", "dpi": D, "rect": [l, t, r, b]}
//   {"do": "window"}                               the window's sizes, recorded
//   {"do": "move", "x": X, "y": Y}                 the window moved
//   {"do": "drops"}                                whether a drop target holds
//                                                  the engine's window
//   {"do": "await_reply", "id": N}                 until a reply carries id N
//   {"do": "wait", "ms": M}
//   {"do": "quit"}                                 the window's close button
#include <windows.h>
#include <ole2.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stand_in_stubs.hpp"
#include "windows/com_object.hpp"

using Microsoft::WRL::ComPtr;
using velmora::win::ComObject;

namespace stand_in {

namespace {

// Converts in two passes: the first call, given no buffer, returns the size in bytes, and the
// second fills a string of that size. The length is passed explicitly, so the text needs no
// terminator and none is counted. One UTF-16 unit can take several bytes: the euro sign goes from
// one unit to three.
std::string narrow(std::wstring_view text) {
  // The conversion call treats a length of zero as an error, so empty text is answered before it.
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(std::size_t(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// The reverse of narrow, by the same two passes, but the size is counted in UTF-16 units. A
// character beyond U+FFFF takes four bytes of UTF-8 and two units here.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(std::size_t(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
  return out;
}

// Copies text into memory from the COM task allocator, because the receiver of a COM string frees
// it with CoTaskMemFree. The extra element holds the terminator, which a string view does not
// promise to have. Returns null when the allocation fails.
LPWSTR co_string(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

// Takes over a string that a COM getter allocated: copies it out as UTF-8, then frees it, so the
// pointer must not be used afterwards. Null gives an empty string, and CoTaskMemFree accepts null.
std::string take(LPWSTR text) {
  std::string out = text ? narrow(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

// Turns each group of three bytes into four digits of six bits and pads a short last group with
// "=". The two bytes of "hi", 0x68 0x69, make n = 0x686900, whose digits are 26, 6 and 36, so the
// result is "aGk=".
std::string base64(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes missing from the last group count as zero, so a digit that straddles the end of the
    // data still gets defined low bits.
    const unsigned n = (unsigned(bytes[i]) << 16) |
                       (i + 1 < bytes.size() ? unsigned(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? unsigned(bytes[i + 2]) : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// The folder that holds this DLL, with a trailing backslash.
std::wstring own_folder() {
  HMODULE self = nullptr;
  // The address of this function identifies the module that contains it; a null module name would
  // give the program's executable instead. The reference count is left alone, so the handle needs
  // no FreeLibrary.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&own_folder), &self);
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring folder(path);
  // Adding one keeps the backslash. If there is none, npos + 1 wraps to 0 and the folder is empty,
  // which makes the file names built on it relative to the current directory.
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// A new reference for the caller. (By hand: MinGW has no __uuidof for the
// SDK's interfaces, which ComPtr::CopyTo needs.)
template <class T, class U>
void hand_out(const ComPtr<U>& object, T** out) {
  *out = object.Get();
  // The caller releases what it receives, so it needs a reference of its own beside the one the
  // ComPtr keeps. An empty ComPtr hands out null, as for a response that no handler has put yet.
  if (*out) (*out)->AddRef();
}

// Gives the readable name from kInterfaceNames when the IID is listed there, and otherwise the
// GUID in braces. That text has 38 characters and a terminator, so 40 is enough.
std::string interface_name(REFIID riid) {
  for (const auto& entry : kInterfaceNames)
    if (IsEqualIID(riid, *entry.iid)) return entry.name;
  wchar_t text[40] = {};
  StringFromGUID2(riid, text, 40);
  return narrow(text);
}

// ---- Work on the program's main thread ----

constexpr UINT kRunTask = WM_APP + 7;
// The wait and await_reply steps share this timer. run_steps returns straight after setting it, so
// one of them at most is pending.
constexpr UINT_PTR kStepTimer = 1;
// Created by the first call of later() and owned by the thread that made that call, whose message
// loop then runs the tasks and the timed steps. run_steps sets its timer on this window, so it
// must exist before the steps start; they start from a task, which ensures that.
HWND task_window = nullptr;
void run_steps();

LRESULT CALLBACK task_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    // Takes ownership of the function that later() allocated, so it is freed once it has run, even
    // if it throws.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  if (message == WM_TIMER && wparam == kStepTimer) {
    // A window timer repeats until it is killed. It has to go before run_steps, which may set the
    // same timer for the next pause; killing it afterwards would cancel that pause and stop the
    // script.
    KillTimer(hwnd, kStepTimer);
    run_steps();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Runs `task` on the calling thread's next turn of its message loop, as the
// engine reports its completions.
void later(std::function<void()> task) {
  // The first call makes the message-only window; later calls reuse it.
  if (!task_window) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = task_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelmoraStandInTasks";
    RegisterClassW(&wc);
    task_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
  }
  // The message carries a heap copy of the task, which task_proc takes over. Posting instead of
  // sending lets the COM method that called later() return to the program before its completion
  // handler runs, and tasks run in the order they were posted.
  PostMessageW(task_window, kRunTask, 0,
               reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

// ---- The objects ----

// A stub whose interface queries are recorded too.
template <class Stub>
class Recorded : public ComObject<Stub> {
 public:
  // The query is answered first so that its outcome can go into the record. Queries for IUnknown
  // are answered but left out of it.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    const HRESULT hr = ComObject<Stub>::QueryInterface(riid, out);
    if (!IsEqualIID(riid, IID_IUnknown))
      record(this->object_name(), "QueryInterface",
             {{"interface", interface_name(riid)}, {"found", SUCCEEDED(hr)}});
    return hr;
  }

 protected:
  template <std::size_t N>
  explicit Recorded(const IID (&chain)[N]) : ComObject<Stub>(std::vector<IID>(chain, chain + N)) {}
};

// Overrides nothing but its name, so calls on the settings are answered by the stub it derives
// from.
class Settings final : public Recorded<StubICoreWebView2Settings9> {
 public:
  Settings() : Recorded(kICoreWebView2Settings9Chain) {}
  const char* object_name() const override { return "settings"; }
};

class ResourceRequest final : public Recorded<StubICoreWebView2WebResourceRequest> {
 public:
  ResourceRequest(std::wstring uri, std::wstring method)
      : Recorded(kICoreWebView2WebResourceRequestChain), uri_(std::move(uri)), method_(std::move(method)) {}
  const char* object_name() const override { return "request"; }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = co_string(method_);
    return S_OK;
  }

 private:
  std::wstring uri_, method_;
};

// Holds what the program passed to CreateWebResourceResponse. The stream is kept by reference and
// not read until body() is called, so it must still give its data after the request handlers have
// returned. A null reason or header text becomes an empty string.
class ResourceResponse final : public Recorded<StubICoreWebView2WebResourceResponse> {
 public:
  ResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers)
      : Recorded(kICoreWebView2WebResourceResponseChain),
        content(content),
        status(status),
        reason(reason ? narrow(reason) : ""),
        headers(headers ? narrow(headers) : "") {}
  const char* object_name() const override { return "response"; }

  std::vector<unsigned char> body() const {
    std::vector<unsigned char> out;
    if (!content) return out;
    LARGE_INTEGER start{};
    // The program may have left the stream's position anywhere, for instance at the end after
    // writing, so reading begins with a rewind.
    content->Seek(start, STREAM_SEEK_SET, nullptr);
    unsigned char chunk[65536];
    ULONG got = 0;
    // Reading at the end of a stream can report success with no bytes, so the byte count ends the
    // loop as well as a failure does.
    while (SUCCEEDED(content->Read(chunk, sizeof chunk, &got)) && got > 0)
      out.insert(out.end(), chunk, chunk + got);
    return out;
  }

  ComPtr<IStream> content;
  int status;
  std::string reason, headers;
};

class ResourceRequestedArgs final : public Recorded<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // Takes the request's reference.
  explicit ResourceRequestedArgs(ResourceRequest* request)
      : Recorded(kICoreWebView2WebResourceRequestedEventArgsChain) {
    // Attach adopts the reference the new object was created with; plain assignment would add a
    // second one that nobody releases.
    request_.Attach(request);
  }
  const char* object_name() const override { return "resource_requested"; }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    hand_out(request_, request);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    hand_out(response_, response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  // Handlers put a response through its interface, while WebView::request needs the fields of the
  // class. The result is null when no response was put or when the object is of another class.
  ResourceResponse* response() const { return dynamic_cast<ResourceResponse*>(response_.Get()); }

 private:
  ComPtr<ResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

// Carries one web message in both forms the program can ask for. The JSON form is always present;
// the text is there just for a message that was sent as a string.
class MessageArgs final : public Recorded<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring json, std::optional<std::wstring> text)
      : Recorded(kICoreWebView2WebMessageReceivedEventArgsChain),
        source_(std::move(source)),
        json_(std::move(json)),
        text_(std::move(text)) {}
  const char* object_name() const override { return "message"; }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    *json = co_string(json_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    // A message that was not a string has no plain text, so the program gets null and E_INVALIDARG
    // here and has to use the JSON form.
    if (!text_) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    *text = co_string(*text_);
    return S_OK;
  }

 private:
  std::wstring source_, json_;
  std::optional<std::wstring> text_;
};

// Starts uncancelled, so a navigation counts as allowed unless a handler puts TRUE. When several
// handlers put a value, the last one decides.
class NavigationArgs final : public Recorded<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri)
      : Recorded(kICoreWebView2NavigationStartingEventArgsChain), uri_(std::move(uri)) {}
  const char* object_name() const override { return "navigation_starting"; }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::wstring uri_;
  BOOL cancel_ = FALSE;
};

// Notes how the program answers a new-window request: whether it marked it handled and whether it
// supplied a window. The window itself is not kept, just the fact that it was not null.
class NewWindowArgs final : public Recorded<StubICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri)
      : Recorded(kICoreWebView2NewWindowRequestedEventArgsChain), uri_(std::move(uri)) {}
  const char* object_name() const override { return "new_window_requested"; }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    given_ = window != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = TRUE;
    return S_OK;
  }
  bool handled() const { return handled_ != FALSE; }
  bool window_given() const { return given_; }

 private:
  std::wstring uri_;
  BOOL handled_ = FALSE;
  bool given_ = false;
};

// Handlers added for one event, by token.
template <class Handler>
class Handlers {
 public:
  // Tokens count up from 1 and are not reused, so a token that was already removed can never hit a
  // newer handler. The list holds a reference to the handler until it is removed.
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    token->value = ++next_;
    list_.push_back({token->value, handler});
    return S_OK;
  }
  void remove(EventRegistrationToken token) {
    std::erase_if(list_, [&](const auto& entry) { return entry.first == token.value; });
  }
  template <class Sender, class Args>
  void fire(Sender* sender, Args* args) {
    // A handler may add or remove handlers while it runs, which would invalidate a loop over the
    // list itself. The copy also holds references, so a handler removed during the event stays
    // alive and is still called this once, and one added during it waits for the next event.
    const auto copy = list_;
    for (const auto& [token, handler] : copy) handler->Invoke(sender, args);
  }

 private:
  std::vector<std::pair<INT64, ComPtr<Handler>>> list_;
  INT64 next_ = 0;
};

class WebView;

// What the scripted page holds between its steps.
struct Page {
  // Not an owning pointer: the Controller sets it and holds the web view, so it is valid as long
  // as that controller lives.
  WebView* view = nullptr;
  HWND parent = nullptr;
  HWND engine_window = nullptr;
  std::vector<Json> steps;
  // Index of the step to run next. It keeps the script's place while run_steps has returned to the
  // message loop.
  std::size_t next = 0;
  // Tick count at which the current await_reply step began to wait; 0 means that no wait has
  // begun.
  DWORD waiting_since = 0;
  // Every string the program has posted to the page, kept for the whole run, so an await_reply
  // step also finds a reply that arrived before it.
  std::vector<std::string> replies;
};
Page page;

// A pattern of the resource filter: "*" stands for any run of characters.
bool matches(std::wstring_view pattern, std::wstring_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == L'*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip)
      if (matches(pattern.substr(1), text.substr(skip))) return true;
    return false;
  }
  return !text.empty() && pattern.front() == text.front() && matches(pattern.substr(1), text.substr(1));
}

// Has two sides. The COM methods are what the program calls; they record the call and keep its
// handlers, filters and replies. The methods further down are what the script calls; they raise
// events by firing those handlers directly, so the program's answer can be read from the event
// arguments as soon as they return.
class WebView final : public Recorded<StubICoreWebView2> {
 public:
  WebView() : Recorded(kICoreWebView2Chain), settings_(new Settings) {}
  const char* object_name() const override { return "webview"; }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    record("webview", "get_Settings", Json::object());
    hand_out(settings_, settings);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    record("webview", "Navigate", {{"uri", text_of(uri)}});
    // The first navigation starts the scripted page.
    later([this, target = std::wstring(uri ? uri : L"")] {
      // No page is loaded: navigating means asking the NavigationStarting handlers and logging
      // whether one of them cancelled.
      write_line({{"event", "navigation"}, {"uri", narrow(target)}, {"cancelled", navigate(target)}});
      // The file is read while there are no steps yet, so a later navigation does not restart the
      // script. A missing or empty file leaves the list empty, and run_steps then has nothing to
      // do.
      if (page.steps.empty()) {
        std::string text;
        if (FILE* steps = _wfopen((own_folder() + L"stand-in-steps.jsonl").c_str(), L"rb")) {
          char chunk[4096];
          for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, steps)) > 0;)
            text.append(chunk, got);
          std::fclose(steps);
        }
        // Cuts the text at newlines. A last line without one ends at the end of the text, and the
        // next start then lies beyond it, which ends the loop.
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
          end = text.find('\n', start);
          if (end == std::string::npos) end = text.size();
          // Empty lines are skipped. Parsing does not throw: a malformed line becomes a discarded
          // value that keeps its place in the list, and run_steps logs it as an unknown step.
          if (end > start) page.steps.push_back(Json::parse(text.substr(start, end - start), nullptr, false));
        }
        run_steps();
      }
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    record("webview", "AddScriptToExecuteOnDocumentCreated", {{"javaScript", text_of(script)}});
    // The task runs after this call has returned, when the program may have released its handler,
    // so the ComPtr holds a reference until then.
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler(done);
    const std::wstring id = std::to_wstring(++scripts_);
    later([handler, id] {
      if (handler) handler->Invoke(S_OK, id.c_str());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* done) override {
    record("webview", "ExecuteScript", {{"javaScript", text_of(script)}});
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> handler(done);
    // The script is recorded but not run; its completion reports success with the JSON text null
    // as the result.
    later([handler] {
      if (handler) handler->Invoke(S_OK, L"null");
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    record("webview", "PostWebMessageAsString", {{"webMessageAsString", text_of(text)}});
    // Kept for has_reply, which looks through these strings for the id that an await_reply step
    // waits for.
    page.replies.push_back(text ? narrow(text) : "");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    record("webview", "AddWebResourceRequestedFilter",
           {{"uri", text_of(uri)}, {"resourceContext", static_cast<long long>(context)}});
    // Only the pattern is kept. The resource context goes into the record but plays no part in
    // deciding which requests match.
    filters_.push_back(uri ? uri : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    record("webview", "add_WebResourceRequested", Json::object());
    return requested_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    requested_.remove(token);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    record("webview", "add_WebMessageReceived", Json::object());
    return messages_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    messages_.remove(token);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    record("webview", "add_NavigationStarting", Json::object());
    return navigations_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    navigations_.remove(token);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    record("webview", "add_NewWindowRequested", Json::object());
    return new_windows_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    new_windows_.remove(token);
    return S_OK;
  }

  // ---- What the scripted page does ----

  // True when a handler cancelled it.
  bool navigate(const std::wstring& uri) {
    ComPtr<NavigationArgs> args;
    args.Attach(new NavigationArgs(uri));
    // The handlers run inside this call, so their decision is complete when cancelled() is read.
    navigations_.fire(static_cast<ICoreWebView2*>(this), args.Get());
    return args->cancelled();
  }

  // Plays one resource request and returns what the page would see of it. A handler must put its
  // response before it returns, because the response is read straight after the event.
  Json request(const std::wstring& uri, const std::wstring& method) {
    Json seen = {{"event", "request"}, {"url", narrow(uri)}, {"method", narrow(method)}};
    bool filtered = false;
    for (const std::wstring& filter : filters_) filtered = filtered || matches(filter, uri);
    seen["filtered"] = filtered;
    // Without a matching filter the program is not asked at all, and the log line ends with
    // "filtered" false.
    if (!filtered) return seen;
    ComPtr<ResourceRequestedArgs> args;
    args.Attach(new ResourceRequestedArgs(new ResourceRequest(uri, method)));
    requested_.fire(static_cast<ICoreWebView2*>(this), args.Get());
    // When no handler put a response, the status, headers and body are left out of the line, which
    // tells that case apart from an empty response.
    if (const ResourceResponse* response = args->response()) {
      const std::vector<unsigned char> body = response->body();
      seen["status"] = response->status;
      seen["reason"] = response->reason;
      seen["headers"] = response->headers;
      seen["body_size"] = body.size();
      seen["body_base64"] = base64(body);
    }
    return seen;
  }

  void message(const std::wstring& source, const Json& step) {
    // A "text" step gives both forms: the text hi arrives as hi and, as JSON, in quotes. A "json"
    // step gives the JSON form alone, and a step with neither key sends null.
    const bool is_text = step.contains("text");
    const Json value = is_text ? step["text"] : step.value("json", Json());
    ComPtr<MessageArgs> args;
    args.Attach(new MessageArgs(source, widen(value.dump()),
                                is_text ? std::optional(widen(value.get<std::string>())) : std::nullopt));
    messages_.fire(static_cast<ICoreWebView2*>(this), args.Get());
  }

  Json new_window(const std::wstring& uri) {
    ComPtr<NewWindowArgs> args;
    args.Attach(new NewWindowArgs(uri));
    new_windows_.fire(static_cast<ICoreWebView2*>(this), args.Get());
    return {{"event", "new_window"}, {"url", narrow(uri)}, {"handled", args->handled()},
            {"window_given", args->window_given()}};
  }

 private:
  ComPtr<Settings> settings_;
  std::vector<std::wstring> filters_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> requested_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigations_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows_;
  int scripts_ = 0;
};

// The engine's own drop target on its window, as the engine puts one there.
// (A probe, made only to try a registration, goes unrecorded.)
class EngineDropTarget final : public ComObject<IDropTarget> {
 public:
  // The probe flag affects nothing but the log: the destructor of an ordinary target writes a
  // line, which shows when the last reference to it was released.
  explicit EngineDropTarget(bool probe = false) : ComObject({IID_IDropTarget}), probe_(probe) {}
  ~EngineDropTarget() override {
    if (!probe_) write_line({{"event", "engine_drop_target_released"}});
  }
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }

 private:
  bool probe_;
};

// The engine's window inside the parent, with the engine's drop target.
HWND make_engine_window(HWND parent) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelmoraStandInEngine";
  RegisterClassW(&wc);
  RECT client{};
  GetClientRect(parent, &client);
  const HWND window = CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                                      client.bottom, parent, nullptr, wc.hInstance, nullptr);
  auto* target = new EngineDropTarget;
  // Registration takes its own reference, so after the Release below OLE alone keeps the target
  // alive, and revoking it destroys the target and logs that. The thread must have called
  // OleInitialize; a failure does not stop the set-up but is recorded as a negative number, for
  // example -2147221247 for 0x80040101, a window that already has a target.
  const HRESULT hr = RegisterDragDrop(window, target);
  target->Release();
  record("engine", "RegisterDragDrop", {{"result", static_cast<long long>(hr)}});
  return window;
}

class Controller final : public Recorded<StubICoreWebView2Controller4> {
 public:
  // Fills in the page's view and windows, which the steps rely on. The program gets the web view
  // from this controller, so they are set before it can navigate and start the script.
  explicit Controller(HWND parent) : Recorded(kICoreWebView2Controller4Chain), view_(new WebView) {
    page.view = view_.Get();
    page.parent = parent;
    page.engine_window = make_engine_window(parent);
  }
  const char* object_name() const override { return "controller"; }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    hand_out(view_, view);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    record("controller", "MoveFocus", {{"reason", static_cast<long long>(reason)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    record("controller", "NotifyParentWindowPositionChanged", Json::object());
    return S_OK;
  }

 private:
  ComPtr<WebView> view_;
};

class Environment final : public Recorded<StubICoreWebView2Environment> {
 public:
  Environment() : Recorded(kICoreWebView2EnvironmentChain) {}
  const char* object_name() const override { return "environment"; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    wchar_t name[64] = {};
    GetClassNameW(parent, name, 64);
    RECT client{};
    GetClientRect(parent, &client);
    // Records the class and client size of the window the program chose as parent, as they are at
    // the time of the call and not when the controller is made.
    record("environment", "CreateCoreWebView2Controller",
           {{"parentClass", narrow(name)}, {"parentClient", rect_of(client)}});
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(done);
    later([handler, parent] {
      ComPtr<Controller> controller;
      // The task's own reference ends with the task. The controller, and with it the web view that
      // the page points to, lives on only if the program's handler takes a reference.
      controller.Attach(new Controller(parent));
      handler->Invoke(S_OK, controller.Get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    *out = new ResourceResponse(content, status, reason, headers);
    return S_OK;
  }
};

// ---- The scripted page's steps ----

HWND top_window() { return GetAncestor(page.parent, GA_ROOT); }

// Measures the top-level window above the engine's parent, as it stands after the step before. The
// client rectangle starts at 0, 0, so its right and bottom are the width and height; "work" is the
// nearest monitor's area without the taskbar.
Json window_state() {
  const HWND top = top_window();
  RECT client{}, frame{};
  GetClientRect(top, &client);
  GetWindowRect(top, &frame);
  MONITORINFO monitor{};
  // GetMonitorInfoW fails unless the structure's size is set beforehand.
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(top, MONITOR_DEFAULTTONEAREST), &monitor);
  return {{"event", "window"}, {"client", {client.right, client.bottom}}, {"frame", rect_of(frame)},
          {"work", rect_of(monitor.rcWork)}, {"dpi", GetDpiForWindow(top)}};
}

// Looks for an object whose "id" equals the number. Replies that are not JSON or not objects are
// passed over, and the type counts: for id 3, {"id": 3} matches but {"id": "3"} does not.
bool has_reply(long long id) {
  for (const std::string& text : page.replies) {
    const Json reply = Json::parse(text, nullptr, false);
    if (reply.is_object() && reply.value("id", Json()) == Json(id)) return true;
  }
  return false;
}

// Runs steps until the script ends or one has to pause. A pause sets the timer and returns, so
// that the program's message loop goes on, and task_proc calls this again to continue at
// page.next. Steps that finish without a pause are logged with their outcome before the next one
// begins.
void run_steps() {
  while (page.next < page.steps.size()) {
    const Json& step = page.steps[page.next];
    // A line that did not parse, or a step without "do", gives an empty name and ends up in the
    // last branch as an unknown step.
    const std::string what = step.is_object() ? step.value("do", "") : "";
    Json seen;
    if (what == "request") {
      seen = page.view->request(widen(step.value("url", "")), widen(step.value("method", "GET")));
    } else if (what == "message") {
      page.view->message(widen(step.value("source", "")), step);
      seen = {{"event", "message"}};
    } else if (what == "navigate") {
      const std::wstring uri = widen(step.value("url", ""));
      seen = {{"event", "navigation"}, {"uri", narrow(uri)}, {"cancelled", page.view->navigate(uri)}};
    } else if (what == "new_window") {
      seen = page.view->new_window(widen(step.value("url", "")));
    } else if (what == "resize") {
      SetWindowPos(top_window(), nullptr, 0, 0, step.value("width", 0), step.value("height", 0),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      seen = window_state();
    } else if (what == "dpi_changed") {
      const int dpi = step.value("dpi", 96);
      const Json r = step.value("rect", Json::array({0, 0, 0, 0}));
      RECT suggested{r[0].get<LONG>(), r[1].get<LONG>(), r[2].get<LONG>(), r[3].get<LONG>()};
      // WM_DPICHANGED carries the new DPI in both halves of wParam and the suggested window
      // rectangle in lParam. It is sent, not posted, because the rectangle is a local variable and
      // because the state recorded next must show the program's reaction.
      SendMessageW(top_window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
      seen = window_state();
    } else if (what == "move") {
      SetWindowPos(top_window(), nullptr, step.value("x", 0), step.value("y", 0), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      seen = window_state();
    } else if (what == "drops") {
      // Registering again fails while some target holds the window.
      auto* probe = new EngineDropTarget(true);
      const HRESULT hr = RegisterDragDrop(page.engine_window, probe);
      // If the trial registration went through, nothing held the window; it is undone so that the
      // check leaves the window as it was.
      if (SUCCEEDED(hr)) RevokeDragDrop(page.engine_window);
      probe->Release();
      // Only the "already registered" error proves that a target is there; any other failure
      // counts as not held.
      seen = {{"event", "drops"}, {"held", hr == DRAGDROP_E_ALREADYREGISTERED}};
    } else if (what == "window") {
      seen = window_state();
    } else if (what == "await_reply") {
      const long long id = step.value("id", 0LL);
      if (!has_reply(id)) {
        // The clock starts at the first look that finds no reply, and later looks keep that start.
        if (page.waiting_since == 0) page.waiting_since = GetTickCount();
        // Unsigned subtraction gives the right span even when the tick count wraps around to 0.
        // Without "limit_ms" the step gives up after 120000 ms, two minutes, logs no_reply and
        // lets the script go on.
        if (GetTickCount() - page.waiting_since < DWORD(step.value("limit_ms", 120000))) {
          // page.next stays as it is, so the same step looks again in 50 ms. Looping here instead
          // would block the message loop the program may need to produce its reply.
          SetTimer(task_window, kStepTimer, 50, nullptr);
          return;
        }
        seen = {{"event", "no_reply"}, {"id", id}};
      } else {
        seen = {{"event", "reply"}, {"id", id}};
      }
      // Cleared so that the next await_reply gets its full time.
      page.waiting_since = 0;
    } else if (what == "wait") {
      // Advances before the pause, or the timer would come back to this same wait for ever. A wait
      // writes no line, so its number is absent from the log.
      ++page.next;
      SetTimer(task_window, kStepTimer, UINT(step.value("ms", 0)), nullptr);
      return;
    } else if (what == "quit") {
      // Posted, so the window closes once control is back in the message loop. The quit line is
      // therefore written first, and steps that follow without a pause still run.
      PostMessageW(top_window(), WM_CLOSE, 0, 0);
      seen = {{"event", "quit"}};
    } else {
      seen = {{"event", "unknown_step"}};
    }
    // Counts from 0 over the non-empty lines of the steps file, so a log line can be matched to
    // its step.
    seen["step"] = page.next;
    write_line(seen);
    ++page.next;
  }
}

}  // namespace

// ---- The record ----

void write_line(const Json& line) {
  // Opened at the first line and kept open for the rest of the run; the mode "wb" discards the log
  // of an earlier run.
  static FILE* const out = _wfopen((own_folder() + L"stand-in-log.jsonl").c_str(), L"wb");
  if (!out) return;
  // Bytes that are not valid UTF-8 become the replacement character; by default dump would throw
  // on them.
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), out);
  // Flushed line by line, so what was logged survives if the program ends abruptly.
  std::fflush(out);
}

// A recorded call looks like {"call": "webview.Navigate", "args": {"uri": ...}}, while events are
// written through write_line with an "event" key instead.
void record(const char* object, const char* method, Json args) {
  write_line({{"call", std::string(object) + "." + method}, {"args", std::move(args)}});
}

// Keeps a null argument apart from an empty one: null is logged as null, an empty string as "".
Json text_of(LPCWSTR text) { return text ? Json(narrow(text)) : Json(nullptr); }

Json rect_of(const RECT& rect) { return Json::array({rect.left, rect.top, rect.right, rect.bottom}); }

}  // namespace stand_in

// ---- The loader's entry points ----

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder, LPWSTR* version) {
  // Recorded before the pointer is checked, so a call that fails is in the log too.
  stand_in::record("loader", "GetAvailableCoreWebView2BrowserVersionString",
                   {{"browserExecutableFolder", stand_in::text_of(folder)}});
  if (!version) return E_POINTER;
  *version = stand_in::co_string(L"130.0.2849.0 stand-in");
  return S_OK;
}

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR folder, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  using stand_in::Json;
  Json args = {{"browserExecutableFolder", stand_in::text_of(folder)},
               {"userDataFolder", stand_in::text_of(user_data)}};
  // Without an options object, or when a getter fails, the keys are left out of the record instead
  // of being logged as empty.
  if (options) {
    LPWSTR text = nullptr;
    // The one pointer serves all three getters in turn, since take frees each string before the
    // next getter overwrites it.
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text)))
      args["additionalBrowserArguments"] = stand_in::take(text);
    if (SUCCEEDED(options->get_Language(&text))) args["language"] = stand_in::take(text);
    if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&text)))
      args["targetCompatibleBrowserVersion"] = stand_in::take(text);
  }
  stand_in::record("loader", "CreateCoreWebView2EnvironmentWithOptions", std::move(args));
  if (!done) return E_POINTER;
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(done);
  // Success is returned before the environment exists; it arrives through the handler, so the
  // calling thread must run a message loop. The task's reference ends after the call, and the
  // program has to take its own to keep the environment.
  stand_in::later([handler] {
    ComPtr<stand_in::Environment> environment;
    environment.Attach(new stand_in::Environment);
    handler->Invoke(S_OK, environment.Get());
  });
  return S_OK;
}
