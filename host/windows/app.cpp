// Process start-up on Win32 and the Windows web view: the order of the host's
// steps, the message loop and the process exit.
#include "windows/app.hpp"

#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <process.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command_table.hpp"
#include "core/dispatch.hpp"
#include "core/embedded_scripts.hpp"
#include "tools/page_assets.hpp"
#include "windows/components.hpp"
#include "windows/fatal.hpp"
#include "windows/log_files.hpp"
#include "windows/main_thread.hpp"
#include "windows/runtime_dialog.hpp"
#include "windows/window.hpp"

namespace velmora::win {

namespace {

[[noreturn]] void exit_now(int status, const std::string& message) {
  if (!message.empty()) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
  }
  ExitProcess(UINT(status));
}

// ---- Step 4: the compiled-in context, on its own thread ----
struct Assembly {
  std::optional<AppContext> result;
};

unsigned __stdcall run_assembly(void* data) {
  // SetThreadDescription exists from Windows 10 1607 on; older systems leave
  // the thread unnamed.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (auto set = reinterpret_cast<SetDescription>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription"))))
      set(GetCurrentThread(), L"velmora-context");
  }
  auto* job = static_cast<Assembly*>(data);
  try {
    job->result = assemble_context(page_assets(), default_window_icon());
  } catch (...) {
    job->result.reset();
  }
  return 0;
}

AppContext assemble_on_thread() {
  Assembly job;
  const auto handle = _beginthreadex(nullptr, unsigned(kAssemblyStackSize), run_assembly, &job,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) exit_now(kFatalExitStatus, "unable to create thread with 8MiB stack");
  WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  if (!job.result) {
    exit_now(kFatalExitStatus, "The generated application context failed during its creation.");
  }
  return std::move(*job.result);
}

// Everything the host holds lives until the process ends; nothing is torn
// down one by one on exit.
struct Host {
  std::optional<AppContext> ctx;
  std::unique_ptr<Dispatcher> dispatcher;
  bool runtime_found = false;
  std::vector<std::unique_ptr<MainWindow>> windows;
};

Host& host() {
  static Host* const instance = new Host;
  return *instance;
}

// The start-up scripts of every web view: the message channel, the bridge,
// then each component's page script in registration order.
std::vector<std::string> start_scripts(const Dispatcher& dispatcher) {
  std::vector<std::string> scripts = {std::string(embedded_script("webview2_channel.js")),
                                      std::string(embedded_script("bridge.js"))};
  for (const Component& component : dispatcher.components())
    if (!component.page_script.empty()) scripts.push_back(component.page_script);
  return scripts;
}

// ---- Step 7: the windows, on the loop's first turn ----
void set_up() {
  Host& h = host();
  try {
    for (const WindowConfig& config : h.ctx->config.windows) {
      if (!config.create) continue;
      if (!h.runtime_found) {
        show_runtime_missing_dialog();
        throw std::runtime_error("the WebView2 Runtime is missing");
      }
      h.windows.push_back(std::make_unique<MainWindow>(*h.ctx, config, *h.dispatcher,
                                                       start_scripts(*h.dispatcher)));
    }
  } catch (const std::exception& error) {
    fatal(std::string("Failed to setup app: ") + error.what());
  }
}

}  // namespace

void start() {
  // 1-3. The components and the command table, registered once the
  // dispatcher exists (it needs the grants of the context).
  // 4. The compiled-in context.
  Host& h = host();
  h.ctx = assemble_on_thread();
  declare_dpi_awareness();

  // 5. The host: the main thread as a single-threaded COM apartment, the
  // runtime check, the dispatcher with the link launcher and the command table.
  guard_fatal([&] {
    try {
      // OLE on top of the single-threaded apartment: the host's drop target
      // cannot be registered without it.
      const HRESULT hr = OleInitialize(nullptr);
      if (FAILED(hr)) throw std::runtime_error("cannot initialise COM on the main thread");
      init_main_thread_tasks();
      h.runtime_found = webview_runtime_available();
      h.dispatcher = std::make_unique<Dispatcher>(std::string(kPageOrigin), &h.ctx->grants);
      h.dispatcher->register_component(make_link_launcher(*h.ctx));
      // Save Log and recordings: the dialogs are modal over the first window.
      h.dispatcher->register_component(make_log_files(LogFileHooks{
          make_shell_picker([] {
            const Host& owner = host();
            return owner.windows.empty() ? HWND(nullptr) : owner.windows.front()->hwnd();
          }),
          post_to_main, run_in_pool, ByteLog::kDefaultLimit}));
      h.dispatcher->set_command_table(command_table);
    } catch (const std::exception& error) {
      throw std::runtime_error(std::string("error while running application: ") + error.what());
    }
  });

  // 6-7. The loop's first turn creates the windows.
  post_to_main(set_up);

  // 8. The message loop, until the last window has closed.
  MSG msg;
  int status = 0;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      status = int(msg.wParam);
      break;
    }
    if (got < 0) fatal("the message loop failed");
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // 9. Exit with the loop's status.
  ExitProcess(UINT(status));
}

}  // namespace velmora::win
