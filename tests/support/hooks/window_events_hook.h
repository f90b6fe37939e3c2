#pragma once

// What window_events_hook.dll, run inside the setup's process, sends to
// window_driver.exe: one mailslot message per window event, holding the
// event (4 bytes), the control id (4 bytes), then the object's accessible
// name and value in UTF-16, separated by one U+0000.
inline constexpr wchar_t window_events_mailslot[] = L"\\\\.\\mailslot\\zeltar-window-events";
inline constexpr char window_events_hook_function[] = "window_event";
