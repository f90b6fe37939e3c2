// Loaded by window_driver.exe into the setup's process as a window-event hook
// that runs there: Wine delivers another process's window events only to such
// in-context hooks. For each name, value or live-region change it reads the
// object's name and value the way a screen reader does on that event
// (AccessibleObjectFromEvent) and sends them to the driver's mailslot.
#include "window_events_hook.h"

#include <windows.h>
#include <oleacc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/win32_handles.h"

namespace {

std::wstring take_string(BSTR text) {
  std::wstring result = text != nullptr ? std::wstring(text, SysStringLen(text)) : L"";
  SysFreeString(text);
  return result;
}

void append(std::vector<std::uint8_t>& message, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  message.insert(message.end(), bytes, bytes + size);
}

}  // namespace

extern "C" __declspec(dllexport) void CALLBACK window_event(HWINEVENTHOOK, DWORD event,
                                                            HWND window, LONG object, LONG child,
                                                            DWORD, DWORD) {
  if (event != EVENT_OBJECT_NAMECHANGE && event != EVENT_OBJECT_VALUECHANGE &&
      event != EVENT_OBJECT_LIVEREGIONCHANGED) {
    return;
  }
  std::wstring name;
  std::wstring value;
  zeltar::com_ptr<IAccessible> accessible;
  VARIANT item;
  VariantInit(&item);
  if (SUCCEEDED(AccessibleObjectFromEvent(window, object, child, accessible.put(), &item)) &&
      accessible) {
    BSTR text = nullptr;
    if (accessible.get()->get_accName(item, &text) == S_OK) name = take_string(text);
    text = nullptr;
    if (accessible.get()->get_accValue(item, &text) == S_OK) value = take_string(text);
  }
  VariantClear(&item);

  std::vector<std::uint8_t> message;
  const std::uint32_t event_code = event;
  const std::int32_t control_id = GetDlgCtrlID(window);
  append(message, &event_code, sizeof(event_code));
  append(message, &control_id, sizeof(control_id));
  append(message, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  append(message, value.c_str(), value.size() * sizeof(wchar_t));

  const zeltar::unique_file slot(CreateFileW(window_events_mailslot, GENERIC_WRITE,
                                             FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!slot) return;
  DWORD written = 0;
  WriteFile(slot.get(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
}
