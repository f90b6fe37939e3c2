// An empty GUI program that imports what "ZELTAR Setup.exe" imports, for the
// benchmarks: the time and memory Wine spends on starting and ending such a
// process, apart from any work of the setup.
#include <windows.h>
#include <bcrypt.h>
#include <commctrl.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shlobj.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <wintrust.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Referenced, never called: each one puts its DLL into the import table.
  static const void* volatile imports[] = {
      reinterpret_cast<const void*>(&WinHttpOpen),
      reinterpret_cast<const void*>(&BCryptOpenAlgorithmProvider),
      reinterpret_cast<const void*>(&CertOpenStore),
      reinterpret_cast<const void*>(&WinVerifyTrust),
      reinterpret_cast<const void*>(&CoInitializeEx),
      reinterpret_cast<const void*>(&SHGetKnownFolderPath),
      reinterpret_cast<const void*>(&CreateWindowExW),
      reinterpret_cast<const void*>(&CreateFontW),
      reinterpret_cast<const void*>(&InitCommonControlsEx),
      reinterpret_cast<const void*>(&DwmSetWindowAttribute),
      reinterpret_cast<const void*>(&RegOpenKeyExW),
  };
  return imports[0] ? 0 : 1;
}
