// Drives and inspects a running setup window for the process tests, the way
// a person would see it, without clicking on coordinates.
//
// Reads one JSON request per line on standard input and answers each with one
// JSON line:
//   {"do": "state"}                         what the window shows now
//   {"do": "press"}                         posts the button's WM_COMMAND
//   {"do": "close"}                         posts WM_CLOSE
//   {"do": "status", "text": T, "prefix": B}
//       compares the painted status line with T drawn the window's way
//   {"do": "wait", "until": {...}, "timeout_ms": N}
//       polls until every condition holds: "found", "visible",
//       "button_text", "button_enabled", "progress" (or "progress_min",
//       "progress_max"), "status", "status_prefix"
//   {"do": "accessible"}                    what a screen reader reads: each
//       child's accessible name, value and state, in the window's order
//   {"do": "listen"}                        records the window's name, value
//       and live-region change events from now on
//   {"do": "events"}                        the recorded events, then forgets them
//   {"do": "key", "key": "enter" | "space"} types the key on the keyboard
//   {"do": "dpi_change", "dpi": D, "client_size": [W, H]}
//       sends WM_DPICHANGED as Windows does when the scale changes: the
//       suggested rectangle keeps the window's corner and holds that client
//       area at D; answers the suggestion
// Status comparisons ("status", and "wait" with "status" or
// "status_prefix") draw at the window's DPI, or at "dpi" when given.
// The window is found by its class, so this program must run in the same
// Wine prefix, and for the status comparison on the same display.
#include <windows.h>
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <oleacc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/unique_any.h"
#include "base/win32_handles.h"
#include "shell/setup_window.h"
#include "shell/setup_window_look.h"
#include "trust/encodings.h"
#include "window_events_hook.h"

namespace look = zeltar::setup_window_look;
using nlohmann::json;

namespace {

using zeltar::unique_gdi;

void delete_memory_dc(HDC dc) noexcept { DeleteDC(dc); }
void release_screen_dc(HDC dc) noexcept { ReleaseDC(nullptr, dc); }
using unique_memory_dc = zeltar::unique_any<HDC, &delete_memory_dc>;
using unique_screen_dc = zeltar::unique_any<HDC, &release_screen_dc>;

HWND find_setup_window() { return FindWindowW(look::class_name, nullptr); }

int count_setup_windows() {
  int count = 0;
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, look::class_name, nullptr)) != nullptr) ++count;
  return count;
}

std::string window_text(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return zeltar::to_utf8(text);
}

json rect_json(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

// A child's rectangle in its parent's client coordinates.
RECT child_rect(HWND parent, HWND child) {
  RECT rect;
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// The window's DPI as Windows states it.
UINT dpi_of(HWND window) { return GetDpiForWindow(window); }

// A size of the design (at 96 DPI) at `dpi`, as Windows scales it.
RECT scaled(const RECT& rect, UINT dpi) {
  const auto at = [dpi](LONG value) { return MulDiv(value, static_cast<int>(dpi), 96); };
  return {at(rect.left), at(rect.top), at(rect.right), at(rect.bottom)};
}

json focus_json(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ||
      info.hwndFocus == nullptr) {
    return nullptr;
  }
  return {{"id", GetDlgCtrlID(info.hwndFocus)},
          {"is_window", info.hwndFocus == window},
          {"text", window_text(info.hwndFocus)}};
}

json state() {
  json result;
  HWND window = find_setup_window();
  result["found"] = window != nullptr;
  result["windows"] = count_setup_windows();
  if (window == nullptr) return result;

  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  result["process_id"] = process_id;
  result["title"] = window_text(window);
  result["style"] = static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_STYLE));
  result["ex_style"] = static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  result["class_style"] = static_cast<std::uint32_t>(GetClassLongPtrW(window, GCL_STYLE));
  result["visible"] = IsWindowVisible(window) != FALSE;
  RECT outer;
  GetWindowRect(window, &outer);
  result["window_rect"] = rect_json(outer);
  RECT client;
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  result["client_origin"] = {origin.x, origin.y};
  result["client_size"] = {client.right, client.bottom};
  result["dpi"] = dpi_of(window);
  // What Windows adds around a client area of this style at that DPI.
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)),
                           dpi_of(window));
  result["frame"] = {frame.right - frame.left, frame.bottom - frame.top};
  result["focus"] = focus_json(window);
  json texts = json::array();
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t class_name[32] = L"";
    GetClassNameW(child, class_name, 32);
    if (lstrcmpiW(class_name, L"Static") != 0) continue;
    texts.push_back({{"id", GetDlgCtrlID(child)},
                     {"text", window_text(child)},
                     {"rect", rect_json(child_rect(window, child))}});
  }
  result["texts"] = texts;

  HWND button = GetDlgItem(window, look::install_button_id);
  if (button != nullptr) {
    result["button"] = {{"text", window_text(button)},
                        {"enabled", IsWindowEnabled(button) != FALSE},
                        {"rect", rect_json(child_rect(window, button))},
                        {"style", static_cast<std::uint32_t>(GetWindowLongPtrW(button, GWL_STYLE))}};
  }
  HWND bar = FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr);
  if (bar != nullptr) {
    // No PBRANGE pointer: it would not cross into the other process.
    result["progress"] = {{"position", SendMessageW(bar, PBM_GETPOS, 0, 0)},
                          {"range", {SendMessageW(bar, PBM_GETRANGE, TRUE, 0),
                                     SendMessageW(bar, PBM_GETRANGE, FALSE, 0)}},
                          {"rect", rect_json(child_rect(window, bar))},
                          {"id", GetDlgCtrlID(bar)}};
  }
  return result;
}

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> data;  // 0x00RRGGBB, top-down
  std::uint32_t at(int x, int y) const { return data[static_cast<std::size_t>(y) * width + x]; }
};

// A 32-bit top-down DIB section selected into a memory DC.
struct Canvas {
  unique_memory_dc dc;
  unique_gdi<HBITMAP> bitmap;
  HGDIOBJ previous = nullptr;
  std::uint32_t* bits = nullptr;
  int width;
  int height;

  Canvas(int width, int height) : dc(CreateCompatibleDC(nullptr)), width(width), height(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* memory = nullptr;
    bitmap.reset(CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &memory, nullptr, 0));
    bits = static_cast<std::uint32_t*>(memory);
    previous = SelectObject(dc.get(), bitmap.get());
  }
  ~Canvas() { SelectObject(dc.get(), previous); }

  Pixels pixels() const {
    GdiFlush();
    Pixels result{width, height, {}};
    result.data.assign(bits, bits + static_cast<std::size_t>(width) * height);
    for (auto& pixel : result.data) pixel &= 0xFFFFFF;
    return result;
  }
};

// What the screen shows of the window's status rectangle.
Pixels capture_status(HWND window, UINT dpi) {
  const RECT rect = scaled(look::status_rect, dpi);
  POINT origin{rect.left, rect.top};
  ClientToScreen(window, &origin);
  Canvas canvas(rect.right - rect.left, rect.bottom - rect.top);
  unique_screen_dc screen(GetDC(nullptr));
  BitBlt(canvas.dc.get(), 0, 0, canvas.width, canvas.height, screen.get(), origin.x, origin.y,
         SRCCOPY);
  return canvas.pixels();
}

struct Rendered {
  Pixels pixels;
  int compare_width;
  int compare_height;
};

// `text` drawn as the window draws its status line. For a prefix only the
// first line, up to the end of the prefix's last visible character, counts.
Rendered render_status(const std::wstring& text, bool prefix, UINT dpi) {
  const RECT rect = scaled(look::status_rect, dpi);
  Canvas canvas(rect.right - rect.left, rect.bottom - rect.top);
  unique_gdi<HBRUSH> background(CreateSolidBrush(look::background_colour));
  RECT area{0, 0, canvas.width, canvas.height};
  FillRect(canvas.dc.get(), &area, background.get());
  const int height = MulDiv(look::small_font.height, static_cast<int>(dpi), 96);
  unique_gdi<HFONT> font(CreateFontW(height, 0, 0, 0, look::small_font.weight,
                                     FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                     DEFAULT_PITCH | FF_DONTCARE, look::font_face));
  HGDIOBJ previous_font = SelectObject(canvas.dc.get(), font.get());
  SetBkMode(canvas.dc.get(), TRANSPARENT);
  SetTextColor(canvas.dc.get(), look::status_colour);
  DrawTextW(canvas.dc.get(), text.c_str(), -1, &area, look::status_format);

  Rendered result{canvas.pixels(), canvas.width, canvas.height};
  if (prefix) {
    std::wstring visible = text;
    while (!visible.empty() && visible.back() == L' ') visible.pop_back();
    SIZE extent{};
    GetTextExtentPoint32W(canvas.dc.get(), visible.c_str(), static_cast<int>(visible.size()),
                          &extent);
    TEXTMETRICW metrics{};
    GetTextMetricsW(canvas.dc.get(), &metrics);
    result.compare_width = std::min<int>(extent.cx, canvas.width);
    result.compare_height = std::min<int>(metrics.tmHeight, canvas.height);
  }
  SelectObject(canvas.dc.get(), previous_font);
  return result;
}

bool channels_close(std::uint32_t a, std::uint32_t b) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const int difference = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (difference > 24 || difference < -24) return false;
  }
  return true;
}

json compare_status(const std::string& text, bool prefix, UINT dpi) {
  HWND window = find_setup_window();
  if (window == nullptr) return {{"matches", false}, {"found", false}};
  if (dpi == 0) dpi = dpi_of(window);
  const Rendered expected = render_status(zeltar::to_wide(text), prefix, dpi);
  const Pixels shown = capture_status(window, dpi);
  const std::uint32_t background = (GetRValue(look::background_colour) << 16) |
                                   (GetGValue(look::background_colour) << 8) |
                                   GetBValue(look::background_colour);
  int ink = 0;
  int differing = 0;
  for (int y = 0; y < expected.compare_height; ++y) {
    for (int x = 0; x < expected.compare_width; ++x) {
      const std::uint32_t want = expected.pixels.at(x, y);
      if (want != background) ++ink;
      if (!channels_close(want, shown.at(x, y))) ++differing;
    }
  }
  // Text of any length leaves ink; a handful of differing edge pixels is
  // tolerated, a different text is not.
  const bool matches = ink > 0 && differing <= std::max(2, ink / 50);
  return {{"matches", matches}, {"found", true}, {"ink", ink}, {"differing", differing}};
}

bool condition_holds(const json& current, const std::string& key, const json& wanted, UINT dpi) {
  if (key == "dpi") return true;  // how to compare the status, no condition of its own
  if (key == "found") return current.at("found") == wanted;
  if (!current.at("found").get<bool>()) return false;
  if (key == "visible") return current.at("visible") == wanted;
  if (key == "button_text") return current.contains("button") && current["button"]["text"] == wanted;
  if (key == "button_enabled") {
    return current.contains("button") && current["button"]["enabled"] == wanted;
  }
  if (key == "progress") {
    return current.contains("progress") && current["progress"]["position"] == wanted;
  }
  if (key == "progress_min" || key == "progress_max") {
    if (!current.contains("progress")) return false;
    const int position = current["progress"]["position"].get<int>();
    return key == "progress_min" ? position >= wanted.get<int>() : position <= wanted.get<int>();
  }
  if (key == "status") {
    return compare_status(wanted.get<std::string>(), false, dpi)["matches"] == true;
  }
  if (key == "status_prefix") {
    return compare_status(wanted.get<std::string>(), true, dpi)["matches"] == true;
  }
  throw std::invalid_argument("unknown condition " + key);
}

json wait_until(const json& until, int timeout_ms) {
  const auto start = std::chrono::steady_clock::now();
  const UINT dpi = until.value("dpi", 0u);
  for (;;) {
    json current = state();
    bool all = true;
    for (const auto& [key, wanted] : until.items()) {
      if (!condition_holds(current, key, wanted, dpi)) {
        all = false;
        break;
      }
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    if (all || elapsed >= timeout_ms) {
      return {{"met", all}, {"elapsed_ms", elapsed}, {"state", current}};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

json post_to_window(UINT message, WPARAM wparam, bool to_button) {
  HWND window = find_setup_window();
  if (window == nullptr) return {{"posted", false}};
  LPARAM lparam = 0;
  if (to_button) lparam = reinterpret_cast<LPARAM>(GetDlgItem(window, look::install_button_id));
  return {{"posted", PostMessageW(window, message, wparam, lparam) != FALSE}};
}

std::string bstr_utf8(BSTR text) {
  const std::wstring wide = text != nullptr ? std::wstring(text, SysStringLen(text)) : L"";
  SysFreeString(text);
  return zeltar::to_utf8(wide);
}

// What a screen reader reads of one window: the standard accessible object
// of its client area.
json accessible_json(HWND window) {
  zeltar::com_ptr<IAccessible> accessible;
  if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                        reinterpret_cast<void**>(accessible.put()))) ||
      !accessible) {
    return {{"id", GetDlgCtrlID(window)}, {"readable", false}};
  }
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  json result{{"id", GetDlgCtrlID(window)}, {"readable", true}};
  BSTR text = nullptr;
  result["name"] = accessible.get()->get_accName(self, &text) == S_OK ? json(bstr_utf8(text))
                                                                      : json(nullptr);
  text = nullptr;
  result["value"] = accessible.get()->get_accValue(self, &text) == S_OK ? json(bstr_utf8(text))
                                                                        : json(nullptr);
  VARIANT state;
  VariantInit(&state);
  if (accessible.get()->get_accState(self, &state) == S_OK && state.vt == VT_I4) {
    result["focused"] = (state.lVal & STATE_SYSTEM_FOCUSED) != 0;
    result["invisible"] = (state.lVal & STATE_SYSTEM_INVISIBLE) != 0;
    result["unavailable"] = (state.lVal & STATE_SYSTEM_UNAVAILABLE) != 0;
  }
  VariantClear(&state);
  return result;
}

json accessible() {
  HWND window = find_setup_window();
  if (window == nullptr) return {{"found", false}};
  json children = json::array();
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(accessible_json(child));
  }
  return {{"found", true}, {"window", accessible_json(window)}, {"children", children}};
}

// Window events, recorded by the hook inside the setup's process.
zeltar::unique_file event_slot;

void unhook_window_event(HWINEVENTHOOK hook) noexcept { UnhookWinEvent(hook); }
zeltar::unique_any<HWINEVENTHOOK, &unhook_window_event> event_hook;

std::string event_name(std::uint32_t event) {
  switch (event) {
    case EVENT_OBJECT_NAMECHANGE:
      return "name";
    case EVENT_OBJECT_VALUECHANGE:
      return "value";
    case EVENT_OBJECT_LIVEREGIONCHANGED:
      return "live_region";
  }
  return std::to_string(event);
}

json events() {
  json result = json::array();
  DWORD next = MAILSLOT_NO_MESSAGE;
  while (event_slot && GetMailslotInfo(event_slot.get(), nullptr, &next, nullptr, nullptr) &&
         next != MAILSLOT_NO_MESSAGE) {
    std::vector<std::uint8_t> message(next);
    DWORD read = 0;
    if (!ReadFile(event_slot.get(), message.data(), next, &read, nullptr) || read < 8) break;
    std::uint32_t event = 0;
    std::int32_t id = 0;
    std::memcpy(&event, message.data(), 4);
    std::memcpy(&id, message.data() + 4, 4);
    std::wstring texts((read - 8) / sizeof(wchar_t), L'\0');
    std::memcpy(texts.data(), message.data() + 8, texts.size() * sizeof(wchar_t));
    const std::size_t end = texts.find(L'\0');
    const std::wstring value = end == std::wstring::npos ? L"" : texts.substr(end + 1);
    result.push_back({{"event", event_name(event)},
                      {"id", id},
                      {"name", zeltar::to_utf8(texts.substr(0, end))},
                      {"value", zeltar::to_utf8(value)}});
  }
  return {{"events", result}};
}

json listen() {
  HWND window = find_setup_window();
  if (window == nullptr) return {{"listening", false}};
  if (!event_slot) event_slot.reset(CreateMailslotW(window_events_mailslot, 0, 0, nullptr));
  static const HMODULE hook_module = LoadLibraryW(L"window_events_hook.dll");
  const auto hook_function = reinterpret_cast<WINEVENTPROC>(
      reinterpret_cast<void*>(GetProcAddress(hook_module, window_events_hook_function)));
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  event_hook.reset();
  events();  // what an earlier window left
  if (event_slot && hook_function != nullptr) {
    event_hook.reset(SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_LIVEREGIONCHANGED,
                                     hook_module, hook_function, process_id, 0,
                                     WINEVENT_INCONTEXT));
  }
  return {{"listening", static_cast<bool>(event_hook)}};
}

// Through the system's keyboard input, to whatever has the focus.
json type_key(const std::string& key) {
  const WORD code = key == "enter" ? VK_RETURN : key == "space" ? VK_SPACE : 0;
  if (code == 0) throw std::invalid_argument("unknown key " + key);
  INPUT inputs[2]{};
  inputs[0].type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = code;
  inputs[1] = inputs[0];
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  return {{"typed", SendInput(2, inputs, sizeof(INPUT)) == 2}};
}

// WM_DPICHANGED carries a pointer, which Wine does not carry into another
// process: the rectangle is written into the window's process first.
json dpi_change(UINT dpi, SIZE client) {
  HWND window = find_setup_window();
  if (window == nullptr) return {{"sent", false}};
  RECT outer{0, 0, client.cx, client.cy};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  AdjustWindowRectExForDpi(&outer, style, FALSE, 0, dpi);
  RECT now;
  GetWindowRect(window, &now);
  const RECT suggested{now.left, now.top, now.left + outer.right - outer.left,
                       now.top + outer.bottom - outer.top};
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  const zeltar::unique_handle process(
      OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, process_id));
  void* remote = process ? VirtualAllocEx(process.get(), nullptr, sizeof(RECT),
                                          MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                         : nullptr;
  if (remote == nullptr) return {{"sent", false}};
  bool sent = false;
  if (WriteProcessMemory(process.get(), remote, &suggested, sizeof(suggested), nullptr)) {
    DWORD_PTR answer = 0;
    sent = SendMessageTimeoutW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                               reinterpret_cast<LPARAM>(remote), SMTO_NORMAL, 10000,
                               &answer) != 0;
  }
  VirtualFreeEx(process.get(), remote, 0, MEM_RELEASE);
  return {{"sent", sent}, {"suggested", rect_json(suggested)}};
}

json handle(const json& request) {
  const std::string action = request.at("do").get<std::string>();
  if (action == "state") return state();
  if (action == "press") {
    return post_to_window(WM_COMMAND, MAKEWPARAM(look::install_button_id, BN_CLICKED), true);
  }
  if (action == "close") return post_to_window(WM_CLOSE, 0, false);
  if (action == "status") {
    return compare_status(request.at("text").get<std::string>(), request.value("prefix", false),
                          request.value("dpi", 0u));
  }
  if (action == "accessible") return accessible();
  if (action == "listen") return listen();
  if (action == "events") return events();
  if (action == "key") return type_key(request.at("key").get<std::string>());
  if (action == "dpi_change") {
    const json& size = request.at("client_size");
    return dpi_change(request.at("dpi").get<UINT>(),
                      {size.at(0).get<LONG>(), size.at(1).get<LONG>()});
  }
  if (action == "wait") {
    return wait_until(request.at("until"), request.value("timeout_ms", 10000));
  }
  throw std::invalid_argument("unknown request " + action);
}

}  // namespace

int main() {
  const auto apartment = zeltar::enter_com_apartment();
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    json answer;
    try {
      answer = handle(json::parse(line));
    } catch (const std::exception& failure) {
      answer = {{"error", zeltar::to_valid_utf8(failure.what())}};
    }
    std::cout << answer.dump() << '\n' << std::flush;
  }
  return 0;
}
