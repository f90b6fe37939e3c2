// Extracts a ZIP archive the way the installer does, for tests and the
// benchmark that bring archives made by other tools:
//   extract_archive.exe <archive> <destination> [<archive> <destination>...]
// Prints, one line per archive, "extracted in <milliseconds> ms" or
// "failure: " and the failure; exits 0 when every archive was extracted,
// otherwise 1. Several archives in one run spare a table of cases the Wine
// start-up of each.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>

#include "base/failure.h"
#include "files/zip_extract.h"

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments || count < 3 || count % 2 != 1) {
    std::puts("usage: extract_archive <archive> <destination> [<archive> <destination>...]");
    return 2;
  }
  const std::atomic<bool> cancel{false};
  int result = 0;
  for (int pair = 1; pair + 1 < count; pair += 2) {
    try {
      const auto start = std::chrono::steady_clock::now();
      zeltar::extract_zip(arguments[pair], arguments[pair + 1], cancel);
      const std::chrono::duration<double, std::milli> elapsed =
          std::chrono::steady_clock::now() - start;
      std::printf("extracted in %.1f ms\n", elapsed.count());
    } catch (const std::exception& failure) {
      std::printf("failure: %s\n", failure.what());
      result = 1;
    }
  }
  return result;
}
