#include "windows/main_thread.hpp"

#include <windows.h>

#include <memory>

#include "windows/fatal.hpp"

namespace velmora::win {

namespace {

constexpr UINT kRunTask = WM_APP + 1;
HWND task_window = nullptr;

LRESULT CALLBACK task_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    guard_fatal([&] { (*task)(); });
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

void init_main_thread_tasks() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = task_window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelmoraMainThreadTasks";
  RegisterClassW(&wc);
  task_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
  if (!task_window) throw std::runtime_error("cannot create the main thread's task window");
}

void post_to_main(std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  if (PostMessageW(task_window, kRunTask, 0, reinterpret_cast<LPARAM>(owned.get()))) owned.release();
}

void run_in_pool(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  const BOOL queued = TrySubmitThreadpoolCallback(
      [](PTP_CALLBACK_INSTANCE, void* data) {
        std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
        (*job)();
      },
      owned.get(), nullptr);
  if (queued) {
    owned.release();
  } else {
    (*owned)();
  }
}

}  // namespace velmora::win
