// Holds a file open the way a virus scanner does right after the file was
// written: reading, sharing read and write but not delete, so that nobody can
// move, replace or delete it meanwhile.
//   hold_file.exe <path> <milliseconds>
// Creates "<path>.held" once the file is open, holds it for the given time,
// then closes it and exits 0; exits 1 when the file cannot be opened.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "base/win32_handles.h"

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments || count != 3) {
    std::puts("usage: hold_file <path> <milliseconds>");
    return 2;
  }
  zeltar::unique_file held(CreateFileW(arguments[1], GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!held) return 1;
  const std::wstring marker = std::wstring(arguments[1]) + L".held";
  zeltar::unique_file(CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  Sleep(static_cast<DWORD>(std::wcstoul(arguments[2], nullptr, 10)));
  return 0;
}
