// Stands in for "ZELTAR Launcher.exe" in the sample release: when started it
// proves it ran by writing "launched.txt" (its working directory and command
// line) into its own directory, then exits. Started with "--hold" it stays
// running, its image open and in use, until its standard input ends.
#include <windows.h>

#include <fstream>
#include <string>

#include "trust/encodings.h"

int main() {
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring directory(module);
  directory.resize(directory.find_last_of(L'\\'));

  wchar_t current[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, current);

  const std::wstring command_line = GetCommandLineW();
  {
    const std::wstring record = directory + L"\\launched.txt";
    std::ofstream out(record.c_str(), std::ios::binary | std::ios::trunc);
    out << "cwd=" << zeltar::to_utf8(current) << "\n"
        << "cmd=" << zeltar::to_utf8(command_line) << "\n";
  }
  if (command_line.find(L"--hold") != std::wstring::npos) {
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) &&
           read > 0) {
    }
  }
  return 0;
}
