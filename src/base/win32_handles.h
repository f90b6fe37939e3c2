#pragma once

// Owners for the handle kinds that several files share, each named after the
// call that releases it, and the COM apartment guard.
#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>

#include <cstdio>

#include "base/scope_guard.h"
#include "base/unique_any.h"

namespace zeltar {

inline void close_handle(HANDLE handle) noexcept { ::CloseHandle(handle); }
inline HANDLE invalid_file_handle() noexcept { return INVALID_HANDLE_VALUE; }
inline void local_free(HLOCAL memory) noexcept { ::LocalFree(memory); }
inline void co_task_mem_free(void* memory) noexcept { ::CoTaskMemFree(memory); }
inline void release_com(IUnknown* object) noexcept { object->Release(); }
inline void fclose_file(FILE* file) noexcept { std::fclose(file); }
inline void reg_close_key(HKEY key) noexcept { ::RegCloseKey(key); }
inline void delete_gdi_object(HGDIOBJ object) noexcept { ::DeleteObject(object); }
inline void bcrypt_close_algorithm_provider(BCRYPT_ALG_HANDLE provider) noexcept {
  ::BCryptCloseAlgorithmProvider(provider, 0);
}

// CloseHandle: process, thread, mutex and event handles; null when absent.
using unique_handle = unique_any<HANDLE, &close_handle>;
// CloseHandle: CreateFileW results; INVALID_HANDLE_VALUE when absent.
using unique_file = unique_any<HANDLE, &close_handle, &invalid_file_handle>;
// LocalFree: memory the system allocated for the caller (CommandLineToArgvW).
template <typename T>
using unique_local = unique_any<T, &local_free>;
// CoTaskMemFree: strings the shell allocated (SHGetKnownFolderPath).
template <typename T>
using unique_co_task = unique_any<T, &co_task_mem_free>;
// IUnknown::Release: COM interface pointers.
template <typename Interface>
using com_ptr = unique_any<Interface*, &release_com>;
// fclose: C streams opened with _wfopen or _wfsopen.
using unique_stdio_file = unique_any<FILE*, &fclose_file>;
// RegCloseKey: open registry keys.
using unique_hkey = unique_any<HKEY, &reg_close_key>;
// DeleteObject: GDI brushes and fonts.
template <typename T>
using unique_gdi = unique_any<T, &delete_gdi_object>;
// BCryptCloseAlgorithmProvider: CNG algorithm providers.
using unique_algorithm_provider = unique_any<BCRYPT_ALG_HANDLE, &bcrypt_close_algorithm_provider>;

// Enters a single-threaded COM apartment on the calling thread
// (CoInitializeEx); CoUninitialize balances it when the scope ends, and only
// if it was entered.
[[nodiscard]] inline auto enter_com_apartment() noexcept {
  const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  return ScopeGuard([result] {
    if (SUCCEEDED(result)) ::CoUninitialize();
  });
}

}  // namespace zeltar
