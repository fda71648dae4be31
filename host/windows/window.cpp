#include "windows/window.hpp"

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
  // The configured size is the client area.
  RECT frame{0, 0, config.width, config.height};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  window_ = CreateWindowExW(0, kWindowClass, widen(config.title).c_str(), style, CW_USEDEFAULT,
                            CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                            nullptr, nullptr, instance, this);
  if (!window_) throw std::runtime_error("cannot create the window: " + os_error_text(GetLastError()));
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
      if (wparam != SIZE_MINIMIZED && child_) {
        const int width = LOWORD(lparam), height = HIWORD(lparam);
        MoveWindow(child_, 0, 0, width, height, TRUE);
        if (web_view_) web_view_->set_bounds(RECT{0, 0, width, height});
      }
      return 0;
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
