// The least a package installation can do under Wine, for the package
// benchmarks to measure the setup against:
//   install_floor.exe hash <directory>
//     opens every file below the directory and hashes it with CNG SHA-256;
//   install_floor.exe unpack <archive> <directory>
//     unpacks the ZIP archive with minizip and zlib, the setup's ZIP reader,
//     writes every file, then hashes every file as above;
//   install_floor.exe unpack-hashing <archive> <directory>
//     unpacks the same way, hashing each file's bytes as they are written,
//     and reads nothing back: the floor of an installation in one pass.
// No name checks, no links test, no receipt. Prints "seconds <work> files
// <count> bytes <count> digest <xor of all digests, hex>". Imports what the
// setup imports, so Wine starts both alike.
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <unzip.h>
#include <iowin32.h>  // after unzip.h, which it needs

#include "setup_imports.h"

namespace {

constexpr DWORD buffer_size = 256 * 1024;

struct Totals {
  unsigned long long files = 0;
  unsigned long long bytes = 0;
  unsigned char digest[32] = {};
};

[[noreturn]] void fail(const char* what) {
  std::printf("failure: %s (%lu)\n", what, GetLastError());
  std::fflush(stdout);
  ExitProcess(1);
}

void hash_file(BCRYPT_ALG_HANDLE provider, const std::wstring& path, std::vector<unsigned char>& buffer,
               Totals& totals) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("open");
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) < 0) fail("hash");
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), buffer_size, &read, nullptr)) fail("read");
    if (read == 0) break;
    BCryptHashData(hash, buffer.data(), read, 0);
    totals.bytes += read;
  }
  unsigned char digest[32];
  BCryptFinishHash(hash, digest, sizeof digest, 0);
  BCryptDestroyHash(hash);
  CloseHandle(file);
  for (int i = 0; i < 32; ++i) totals.digest[i] ^= digest[i];
  ++totals.files;
}

void hash_tree(BCRYPT_ALG_HANDLE provider, const std::wstring& directory,
               std::vector<unsigned char>& buffer, Totals& totals) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) fail("list");
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
    const std::wstring path = directory + L"\\" + found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      hash_tree(provider, path, buffer, totals);
    } else {
      hash_file(provider, path, buffer, totals);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::wstring wide(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring result(length > 0 ? length - 1 : 0, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), length);
  return result;
}

// Creates the directories of `path` below `root` that were not made before.
void make_parents(const std::wstring& path, std::size_t root_length,
                  std::unordered_set<std::wstring>& made) {
  for (std::size_t slash = path.find(L'\\', root_length + 1); slash != std::wstring::npos;
       slash = path.find(L'\\', slash + 1)) {
    const std::wstring parent = path.substr(0, slash);
    if (made.insert(parent).second) CreateDirectoryW(parent.c_str(), nullptr);
  }
}

// With `provider`, each file's bytes are hashed as they are written.
void unpack(const std::wstring& archive_path, const std::wstring& destination,
            std::vector<unsigned char>& buffer, BCRYPT_ALG_HANDLE provider, Totals& totals) {
  CreateDirectoryW(destination.c_str(), nullptr);
  zlib_filefunc64_def functions;
  fill_win32_filefunc64W(&functions);
  unzFile archive = unzOpen2_64(archive_path.c_str(), &functions);
  if (!archive) fail("archive");
  std::unordered_set<std::wstring> made;
  for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
    char name[512];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
      fail("entry");
    std::wstring path = destination + L"\\" + wide(name);
    for (wchar_t& c : path) if (c == L'/') c = L'\\';
    if (path.back() == L'\\') {
      path.pop_back();
      make_parents(path + L"\\", destination.size(), made);
      continue;
    }
    make_parents(path, destination.size(), made);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("create");
    if (unzOpenCurrentFile(archive) != UNZ_OK) fail("open entry");
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (provider && BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) < 0) fail("hash");
    for (;;) {
      const int read = unzReadCurrentFile(archive, buffer.data(), buffer_size);
      if (read < 0) fail("inflate");
      if (read == 0) break;
      DWORD written = 0;
      if (!WriteFile(file, buffer.data(), static_cast<DWORD>(read), &written, nullptr)) fail("write");
      if (hash) {
        BCryptHashData(hash, buffer.data(), static_cast<ULONG>(read), 0);
        totals.bytes += static_cast<unsigned long long>(read);
      }
    }
    if (unzCloseCurrentFile(archive) != UNZ_OK) fail("crc");
    CloseHandle(file);
    if (hash) {
      unsigned char digest[32];
      BCryptFinishHash(hash, digest, sizeof digest, 0);
      BCryptDestroyHash(hash);
      for (int i = 0; i < 32; ++i) totals.digest[i] ^= digest[i];
      ++totals.files;
    }
  }
  unzClose(archive);
}

}  // namespace

int main() {
  if (setup_imports[0] == nullptr) return 2;
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  const bool hash_only = count == 3 && std::wcscmp(arguments[1], L"hash") == 0;
  const bool unpacking = count == 4 && std::wcscmp(arguments[1], L"unpack") == 0;
  const bool one_pass = count == 4 && std::wcscmp(arguments[1], L"unpack-hashing") == 0;
  if (!hash_only && !unpacking && !one_pass) {
    std::puts("usage: install_floor hash <directory> | unpack <archive> <directory> | "
              "unpack-hashing <archive> <directory>");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<unsigned char> buffer(buffer_size);
  const std::wstring tree = arguments[count - 1];
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) fail("cng");
  Totals totals;
  if (unpacking || one_pass) unpack(arguments[2], tree, buffer, one_pass ? provider : nullptr, totals);
  if (!one_pass) hash_tree(provider, tree, buffer, totals);
  BCryptCloseAlgorithmProvider(provider, 0);

  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("seconds %.4f files %llu bytes %llu digest ", elapsed.count(), totals.files,
              totals.bytes);
  for (unsigned char byte : totals.digest) std::printf("%02x", byte);
  std::printf("\n");
  return 0;
}
