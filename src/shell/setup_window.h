#pragma once

#include <windows.h>

#include <exception>

#include "base/win32_handles.h"

namespace zeltar {

// GDI objects of the window; created before it is shown and released by the
// entry point after the message loop.
struct WindowResources {
  unique_gdi<HBRUSH> background_brush;
  unique_gdi<HFONT> heading_font;
  unique_gdi<HFONT> body_font;
  unique_gdi<HFONT> small_font;
};

WindowResources create_window_resources();

// Registers the class and creates the main window with its controls; throws
// a Failure when the main window cannot be created.
void create_setup_window(HINSTANCE instance, const WindowResources& resources);

// A failure that escaped a window message handler; it destroyed the window,
// and the entry point reports it once the message loop has ended.
std::exception_ptr take_window_failure();

}  // namespace zeltar
