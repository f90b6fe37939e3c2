#include "shell/setup_window.h"

#include <commctrl.h>
#include <dwmapi.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/failure.h"
#include "driver/install.h"
#include "shell/display_scale.h"
#include "shell/progress.h"
#include "shell/screen_reader.h"
#include "shell/setup_state.h"
#include "shell/setup_window_look.h"
#include "shell/setup_window_rules.h"
#include "trust/encodings.h"

namespace zeltar {
namespace {

namespace look = setup_window_look;

// DWMWA_USE_IMMERSIVE_DARK_MODE; newer than the MinGW-w64 headers.
constexpr DWORD dark_mode_attribute = 20;
constexpr DWORD window_style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Only the window procedure needs these; they are set at creation.
WindowResources* window_resources = nullptr;
HWND progress_bar = nullptr;
HWND install_button = nullptr;
HWND status_line = nullptr;
// The DPI the window is laid out and its fonts are made for.
UINT layout_dpi = design_dpi;
// The client area at 100 %: the design's outer size less the frame at 96
// DPI, so that at 100 % the window keeps its outer size on every system.
SIZE design_client_size{};
std::exception_ptr window_failure;

HFONT make_font(look::FontSpec spec) {
  return CreateFontW(spec.height, 0, 0, 0, spec.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, look::font_face);
}

WindowFonts create_window_fonts(UINT dpi) {
  WindowFonts fonts;
  fonts.heading_font.reset(make_font(scaled_to_dpi(look::heading_font, dpi)));
  fonts.body_font.reset(make_font(scaled_to_dpi(look::body_font, dpi)));
  fonts.small_font.reset(make_font(scaled_to_dpi(look::small_font, dpi)));
  return fonts;
}

HFONT font_of(look::FontKind kind) {
  const WindowFonts& fonts = window_resources->fonts;
  switch (kind) {
    case look::FontKind::heading:
      return fonts.heading_font.get();
    case look::FontKind::body:
      return fonts.body_font.get();
    case look::FontKind::small:
      break;
  }
  return fonts.small_font.get();
}

// The colours of a static control's text: the window's background behind it.
LRESULT colour_static(HDC dc, HWND control) {
  const int id = GetDlgCtrlID(control);
  for (const look::ShownText& shown : look::shown_texts) {
    if (shown.control_id == id) SetTextColor(dc, shown.colour);
  }
  SetBkMode(dc, TRANSPARENT);
  return reinterpret_cast<LRESULT>(window_resources->background_brush.get());
}

void paint(HWND window) {
  PAINTSTRUCT paint_info;
  HDC dc = BeginPaint(window, &paint_info);
  SetBkMode(dc, TRANSPARENT);
  RECT client;
  GetClientRect(window, &client);
  FillRect(dc, &client, window_resources->background_brush.get());

  const HGDIOBJ original_font = GetCurrentObject(dc, OBJ_FONT);
  for (const look::PaintedText& painted : look::painted_texts) {
    SelectObject(dc, font_of(painted.font));
    SetTextColor(dc, painted.colour);
    RECT rect = scaled_to_dpi(painted.rect, layout_dpi);
    DrawTextW(dc, painted.text, -1, &rect, painted.format);
  }
  SelectObject(dc, original_font);
  EndPaint(window, &paint_info);
}

void place(HWND control, const RECT& design_rect, HFONT font) {
  const RECT rect = scaled_to_dpi(design_rect, layout_dpi);
  SetWindowPos(control, nullptr, rect.left, rect.top, rect.right - rect.left,
               rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
  if (font != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

// Fonts for `dpi` and every control at its place for it; the old fonts go
// once no control uses them any more.
void lay_out(HWND window, UINT dpi) {
  const WindowFonts old_fonts = std::exchange(window_resources->fonts, create_window_fonts(dpi));
  layout_dpi = dpi;
  for (const look::ShownText& shown : look::shown_texts) {
    place(GetDlgItem(window, shown.control_id), shown.rect, font_of(shown.font));
  }
  place(progress_bar, look::progress_bar_rect, nullptr);
  place(install_button, look::install_button_rect, font_of(look::FontKind::body));
}

SIZE outer_size(UINT dpi) {
  const SIZE client{scaled_to_dpi(design_client_size.cx, dpi),
                    scaled_to_dpi(design_client_size.cy, dpi)};
  return outer_size_for_client(client, window_style, dpi);
}

// The window moved to a display of another scale, or the scale changed.
void on_dpi_changed(HWND window, WPARAM wparam, LPARAM lparam) {
  lay_out(window, LOWORD(wparam));
  const RECT& suggested = *reinterpret_cast<const RECT*>(lparam);
  SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void show_status(std::wstring text) {
  // A download reports every buffer under one label: the bar moves, the
  // line stays, and a screen reader hears it once.
  if (text == status_text) return;
  status_text = std::move(text);
  SetWindowTextW(status_line, status_text.c_str());
  announce_text_change(status_line);
}

void show_run_ended(HWND window) {
  EnableWindow(install_button, TRUE);
  SetWindowTextW(install_button, finished_button_text(launcher_ready));
  // Disabling the button took the keyboard focus from it; give it back, so
  // that Enter retries or opens the launcher, unless the player moved on.
  const HWND focus = GetFocus();
  if (GetActiveWindow() == window && (focus == nullptr || focus == window)) {
    SetFocus(install_button);
  }
}

void start_run(HWND window) {
  if (install_running.exchange(true)) return;
  if (worker.joinable()) worker.join();
  cancel_requested = false;
  EnableWindow(install_button, FALSE);
  SetWindowTextW(install_button, look::installing_button_text);
  try {
    worker = std::thread(install);
  } catch (const std::exception& failure) {
    // No run started: say why on the status line and leave the button
    // usable for another try.
    install_running = false;
    show_status(look::failure_prefix + to_wide_lenient(failure.what()));
    show_run_ended(window);
  }
}

void open_launcher(HWND window) {
  const std::wstring directory = launcher_executable.parent_path().native();
  ShellExecuteW(window, L"open", launcher_executable.c_str(), nullptr, directory.c_str(),
                SW_SHOWNORMAL);
  DestroyWindow(window);
}

void on_progress(LPARAM event_pointer) {
  const std::unique_ptr<nlohmann::json> event(reinterpret_cast<nlohmann::json*>(event_pointer));
  try {
    show_status(to_wide(event->at("label").get<std::string>()));
    const auto total = event->at("total").get<std::uint64_t>();
    const auto done = event->at("done").get<std::uint64_t>();
    if (const auto position = progress_position(done, total)) {
      SendMessageW(progress_bar, PBM_SETPOS, static_cast<WPARAM>(*position), 0);
    }
  } catch (const std::exception&) {
    // An unreadable event is dropped; the unique_ptr still frees it.
  }
}

void on_close(HWND window) {
  if (install_running) {
    cancel_requested = true;
    show_status(look::cancelling_status);
  } else {
    DestroyWindow(window);
  }
}

LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      paint(window);
      return 0;
    case WM_CTLCOLORSTATIC:
      return colour_static(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
    case WM_SETFOCUS:
      // The button is the window's one control: the keyboard goes to it.
      if (IsWindowEnabled(install_button)) SetFocus(install_button);
      return 0;
    case WM_DPICHANGED:
      on_dpi_changed(window, wparam, lparam);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) != look::install_button_id) break;
      if (launcher_ready) {
        open_launcher(window);
      } else {
        start_run(window);
      }
      return 0;
    case WM_CLOSE:
      on_close(window);
      return 0;
    case WM_DESTROY:
      main_window = nullptr;
      PostQuitMessage(0);
      return 0;
    case WM_SETUP_EVENT:
      if (wparam == SETUP_EVENT_PROGRESS) {
        on_progress(lparam);
      } else if (wparam == SETUP_EVENT_SUCCEEDED || wparam == SETUP_EVENT_FAILED) {
        show_run_ended(window);
      }
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK setup_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  try {
    return handle_message(window, message, wparam, lparam);
  } catch (const std::exception&) {
    // Exceptions must not cross the system's frames. Stop any run, end the
    // message loop and let the entry point report the failure.
    if (!window_failure) window_failure = std::current_exception();
    cancel_requested = true;
    DestroyWindow(window);
    return 0;
  }
}

// A child control; the layout gives it its place and font.
HWND create_control(HWND parent, HINSTANCE instance, const wchar_t* class_name,
                    const wchar_t* text, DWORD style, int id) {
  return CreateWindowExW(0, class_name, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

}  // namespace

WindowResources create_window_resources() {
  WindowResources resources;
  resources.background_brush.reset(CreateSolidBrush(look::background_colour));
  return resources;
}

void create_setup_window(HINSTANCE instance, WindowResources& resources) {
  window_resources = &resources;

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = setup_window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(look::icon_resource_id));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = resources.background_brush.get();
  window_class.lpszClassName = look::class_name;
  RegisterClassW(&window_class);

  const SIZE frame = outer_size_for_client({0, 0}, window_style, design_dpi);
  design_client_size = {look::window_width - frame.cx, look::window_height - frame.cy};
  HWND window = CreateWindowExW(0, look::class_name, look::title, window_style, CW_USEDEFAULT,
                                CW_USEDEFAULT, look::window_width, look::window_height, nullptr,
                                nullptr, instance, nullptr);
  // Without a window nothing could ever end the message loop.
  if (window == nullptr) throw Failure("Cannot create the setup window");
  main_window = window;

  const BOOL dark = TRUE;
  DwmSetWindowAttribute(window, dark_mode_attribute, &dark, sizeof(dark));

  // In reading order: the texts top to bottom, then the bar and the button.
  for (const look::ShownText& shown : look::shown_texts) {
    const wchar_t* text = shown.text != nullptr ? shown.text : status_text.c_str();
    create_control(window, instance, L"STATIC", text, SS_LEFT | SS_NOPREFIX, shown.control_id);
  }
  status_line = GetDlgItem(window, look::status_id);
  mark_live_region(status_line);

  progress_bar = create_control(window, instance, PROGRESS_CLASSW, L"", 0, 0);
  SendMessageW(progress_bar, PBM_SETBARCOLOR, 0, look::accent_colour);
  SendMessageW(progress_bar, PBM_SETBKCOLOR, 0, look::track_colour);

  install_button = create_control(window, instance, L"BUTTON", look::install_button_text,
                                  BS_DEFPUSHBUTTON, look::install_button_id);

  // Windows sends no DPI change for the monitor a window opens on.
  const UINT dpi = window_dpi(window);
  lay_out(window, dpi);
  const SIZE size = outer_size(dpi);
  SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Focus rectangles as the player's last input asks for: hidden after the
  // mouse, shown after the keyboard.
  SendMessageW(window, WM_CHANGEUISTATE,
               MAKEWPARAM(UIS_INITIALIZE, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);
}

bool handle_window_key(const MSG& message) {
  // A push button presses itself on Space; Enter is the dialog manager's
  // key, which this window does without. Held down, it presses only once.
  constexpr LPARAM repeated = LPARAM{1} << 30;
  if (message.message != WM_KEYDOWN || message.wParam != VK_RETURN ||
      message.hwnd != install_button || (message.lParam & repeated) != 0) {
    return false;
  }
  SendMessageW(install_button, BM_CLICK, 0, 0);
  return true;
}

std::exception_ptr take_window_failure() { return std::exchange(window_failure, nullptr); }

}  // namespace zeltar
