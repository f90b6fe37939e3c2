#pragma once

// The display's scale as the window sees it. The per-monitor calls exist from
// Windows 10 1607 (1703 for the process-wide awareness); they are looked up at
// run time, and where one is missing the window is drawn at the system DPI.
#include <windows.h>

namespace zeltar {

// The DPI every size of the window's design is given at (100 %).
inline constexpr UINT design_dpi = 96;

// Before the first window: per-monitor awareness (version 2) where the system
// has it, else awareness of the system DPI, so that Windows never stretches
// the window.
void declare_dpi_awareness();

// The DPI of the monitor the window is on.
UINT window_dpi(HWND window);

// The outer size of a window of `style` whose client area is `client` at `dpi`.
SIZE outer_size_for_client(SIZE client, DWORD style, UINT dpi);

}  // namespace zeltar
