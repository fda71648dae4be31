#include "windows/window.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "windows/fatal.hpp"
#include "windows/text.hpp"

namespace velmora::win {

namespace {

constexpr wchar_t kWindowClass[] = L"VelmoraMainWindow";
constexpr wchar_t kChildClass[] = L"VelmoraWebViewHost";
int open_windows = 0;

}  // namespace

void declare_dpi_awareness() {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

RECT clamp_to_area(RECT frame, const RECT& area) {
  const LONG width = std::min(frame.right - frame.left, area.right - area.left);
  const LONG height = std::min(frame.bottom - frame.top, area.bottom - area.top);
  const LONG left = std::clamp(frame.left, area.left, area.right - width);
  const LONG top = std::clamp(frame.top, area.top, area.bottom - height);
  return RECT{left, top, left + width, top + height};
}

RECT window_rect_for_dpi(HWND window, DWORD style, int width, int height) {
  const UINT dpi = GetDpiForWindow(window);
  RECT frame{0, 0, MulDiv(width, int(dpi), 96), MulDiv(height, int(dpi), 96)};
  AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
  RECT current;
  GetWindowRect(window, &current);
  OffsetRect(&frame, current.left - frame.left, current.top - frame.top);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) return frame;
  return clamp_to_area(frame, monitor.rcWork);
}

HICON icon_from_rgba(const Icon& icon) {
  if (!icon.rgba || icon.width == 0 || icon.height == 0 ||
      icon.size != std::size_t(icon.width) * icon.height * 4)
    return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = LONG(icon.width);
  header.bV5Height = -LONG(icon.height);  // top row first
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < std::size_t(icon.width) * icon.height; ++i) {
    const std::uint8_t* px = icon.rgba + i * 4;  // R G B A -> B G R A
    out[i * 4 + 0] = px[2];
    out[i * 4 + 1] = px[1];
    out[i * 4 + 2] = px[0];
    out[i * 4 + 3] = px[3];
  }
  HBITMAP mask = CreateBitmap(int(icon.width), int(icon.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON result = CreateIconIndirect(&info);
  DeleteObject(color);
  DeleteObject(mask);
  return result;
}

MainWindow::MainWindow(const AppContext& ctx, const WindowConfig& config,
                       const Dispatcher& dispatcher, const std::vector<std::string>& start_scripts) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  HICON icon = icon_from_rgba(ctx.default_icon);

  WNDCLASSEXW child_class{};
  child_class.cbSize = sizeof child_class;
  child_class.lpfnWndProc = DefWindowProcW;
  child_class.hInstance = instance;
  child_class.lpszClassName = kChildClass;
  RegisterClassExW(&child_class);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);

  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!config.resizable) style &= ~DWORD(WS_THICKFRAME);
  if (!config.maximizable) style &= ~DWORD(WS_MAXIMIZEBOX);
  if (!config.minimizable) style &= ~DWORD(WS_MINIMIZEBOX);
  // The configured size is the client area, in logical pixels: the window
  // is made first, then sized for the DPI of the monitor it landed on.
  RECT frame{0, 0, config.width, config.height};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  window_ = CreateWindowExW(0, kWindowClass, widen(config.title).c_str(), style, CW_USEDEFAULT,
                            CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                            nullptr, nullptr, instance, this);
  if (!window_) throw std::runtime_error("cannot create the window: " + os_error_text(GetLastError()));
  const RECT placed = window_rect_for_dpi(window_, style, config.width, config.height);
  SetWindowPos(window_, nullptr, placed.left, placed.top, placed.right - placed.left,
               placed.bottom - placed.top, SWP_NOZORDER | SWP_NOACTIVATE);
  ++open_windows;

  RECT client;
  GetClientRect(window_, &client);
  child_ = CreateWindowExW(0, kChildClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                           client.right, client.bottom, window_, nullptr, instance, nullptr);
  if (!child_) throw std::runtime_error("cannot create the web view's window: " + os_error_text(GetLastError()));

  if (config.visible) {
    ShowWindow(window_, config.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    UpdateWindow(window_);
  }
  web_view_ = std::make_unique<WebViewHost>(child_, ctx, config, dispatcher, start_scripts);
}

void MainWindow::fit_web_view() {
  if (!child_) return;
  RECT client;
  GetClientRect(window_, &client);
  MoveWindow(child_, 0, 0, client.right, client.bottom, TRUE);
  if (web_view_) web_view_->set_bounds(RECT{0, 0, client.right, client.bottom});
}

LRESULT CALLBACK MainWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<MainWindow*>(create->lpCreateParams)->window_ = hwnd;
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  LRESULT result = 0;
  guard_fatal([&] { result = self->handle(message, wparam, lparam); });
  return result;
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      if (wparam != SIZE_MINIMIZED) fit_web_view();
      return 0;
    case WM_DPICHANGED: {
      // The monitor's scale changed (or the window moved to another monitor):
      // the system's suggested rectangle keeps the page's logical size.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      fit_web_view();
      return 0;
    }
    case WM_MOVE:
      if (web_view_) web_view_->parent_moved();
      return 0;
    case WM_SETFOCUS:
      if (web_view_) web_view_->focus();
      return 0;
    case WM_DESTROY:
      // The last window closed: the loop stops and the process ends with 0.
      if (--open_windows == 0) PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

}  // namespace velmora::win
