#pragma once

#include <windows.h>

#include <exception>

#include "base/win32_handles.h"

namespace zeltar {

// The window's fonts, made for one DPI.
struct WindowFonts {
  unique_gdi<HFONT> heading_font;
  unique_gdi<HFONT> body_font;
  unique_gdi<HFONT> small_font;
};

// GDI objects of the window; created before it is shown and released by the
// entry point after the message loop. The window remakes the fonts whenever
// its DPI changes.
struct WindowResources {
  unique_gdi<HBRUSH> background_brush;
  WindowFonts fonts;
};

WindowResources create_window_resources();

// Registers the class and creates the main window with its controls, at the
// DPI of the monitor it opens on; throws a Failure when the main window cannot
// be created.
void create_setup_window(HINSTANCE instance, WindowResources& resources);

// The window's keys that no control handles itself; true when `message` was
// one of them and must not be dispatched. For the message loop.
bool handle_window_key(const MSG& message);

// A failure that escaped a window message handler; it destroyed the window,
// and the entry point reports it once the message loop has ended.
std::exception_ptr take_window_failure();

}  // namespace zeltar
