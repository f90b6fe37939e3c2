#include "driver/webview2_loader.h"

#include <objbase.h>

#include <cstring>
#include <optional>
#include <string>

#include "base/win32_handles.h"

namespace zeltar {
namespace {

// The "pv" string of one client key, or nothing when the key, the value or a
// string of that name is missing.
std::optional<std::wstring> registered_version(HKEY root, const wchar_t* client_key) {
  unique_hkey key;
  if (RegOpenKeyExW(root, client_key, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The value may change between the size query and the read.
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD bytes = 0;
    if (RegGetValueW(key.get(), nullptr, L"pv", RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const LSTATUS read =
        RegGetValueW(key.get(), nullptr, L"pv", RRF_RT_REG_SZ, nullptr, text.data(), &bytes);
    if (read == ERROR_MORE_DATA) continue;
    if (read != ERROR_SUCCESS) return std::nullopt;
    text.resize(std::wcslen(text.c_str()));
    return text;
  }
  return std::nullopt;
}

bool counts_as_installed(const std::optional<std::wstring>& version) {
  return version && !version->empty() && *version != L"0.0.0.0";
}

}  // namespace
}  // namespace zeltar

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder,
                                                    LPWSTR* versionInfo) {
  if (versionInfo == nullptr) return E_POINTER;
  *versionInfo = nullptr;
  if (browserExecutableFolder != nullptr) return E_NOTIMPL;

  std::optional<std::wstring> version =
      zeltar::registered_version(HKEY_LOCAL_MACHINE, zeltar::webview2_machine_client_key);
  if (!zeltar::counts_as_installed(version)) {
    version = zeltar::registered_version(HKEY_CURRENT_USER, zeltar::webview2_user_client_key);
  }
  if (!zeltar::counts_as_installed(version)) {
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }

  const std::size_t bytes = (version->size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, version->c_str(), bytes);
  *versionInfo = copy;
  return S_OK;
}
