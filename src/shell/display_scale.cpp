#include "shell/display_scale.h"

namespace zeltar {
namespace {

template <typename Function>
Function user32_function(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name)));
}

using SetProcessDpiAwarenessContextFunction = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

UINT system_dpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : design_dpi;
}

}  // namespace

void declare_dpi_awareness() {
  const auto set_context =
      user32_function<SetProcessDpiAwarenessContextFunction>("SetProcessDpiAwarenessContext");
  if (set_context == nullptr) {
    ::SetProcessDPIAware();
    return;
  }
  if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
  // Systems that know only the first version (Wine 8 among them) refuse the
  // second as an invalid parameter.
  if (::GetLastError() == ERROR_INVALID_PARAMETER) {
    set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  }
}

UINT window_dpi(HWND window) {
  static const auto for_window = user32_function<GetDpiForWindowFunction>("GetDpiForWindow");
  if (for_window != nullptr) {
    if (const UINT dpi = for_window(window)) return dpi;
  }
  return system_dpi();
}

SIZE outer_size_for_client(SIZE client, DWORD style, UINT dpi) {
  static const auto adjust_for_dpi =
      user32_function<AdjustWindowRectExForDpiFunction>("AdjustWindowRectExForDpi");
  RECT rect{0, 0, client.cx, client.cy};
  if (adjust_for_dpi == nullptr || !adjust_for_dpi(&rect, style, FALSE, 0, dpi)) {
    ::AdjustWindowRectEx(&rect, style, FALSE, 0);
  }
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace zeltar
