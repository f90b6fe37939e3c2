// Prints the Windows trust provider's verdict on a file's Authenticode
// signature as eight hex digits (00000000 for a valid, trusted signature):
//   signature_status.exe FILE
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>

#include "base/win32_handles.h"
#include "driver/windows_signature.h"

int main() {
  int argc = 0;
  const zeltar::unique_local<wchar_t**> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
  if (!argv || argc != 2) {
    std::fputs("usage: signature_status FILE\n", stderr);
    return 2;
  }
  const long status = zeltar::windows_signature_status(std::filesystem::path(argv.get()[1]));
  std::printf("%08lx\n", static_cast<unsigned long>(status));
  return 0;
}
