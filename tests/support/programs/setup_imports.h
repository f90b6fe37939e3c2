// Makes a benchmark program import what "ZELTAR Setup.exe" imports, so that
// Wine loads the same libraries when it starts either: one function of each
// library, referenced and never called.
#pragma once

#include <windows.h>
#include <bcrypt.h>
#include <commctrl.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <wintrust.h>

inline void* const volatile setup_imports[] = {
    reinterpret_cast<void*>(&RegCloseKey),          // advapi32
    reinterpret_cast<void*>(&BCryptHashData),       // bcrypt
    reinterpret_cast<void*>(&InitCommonControls),   // comctl32
    reinterpret_cast<void*>(&CertOpenStore),        // crypt32
    reinterpret_cast<void*>(&DwmSetWindowAttribute),// dwmapi
    reinterpret_cast<void*>(&DeleteObject),         // gdi32
    reinterpret_cast<void*>(&CoInitializeEx),       // ole32
    reinterpret_cast<void*>(&CommandLineToArgvW),   // shell32
    reinterpret_cast<void*>(&PostMessageW),         // user32
    reinterpret_cast<void*>(&WinHttpOpen),          // winhttp
    reinterpret_cast<void*>(&WinVerifyTrust),       // wintrust
};
