// The least a package installation can do under Wine, for the package
// benchmarks to measure the setup against:
//   install_floor.exe hash <directory>
//     opens every file below the directory and hashes it with CNG SHA-256;
//   install_floor.exe unpack <archive> <directory>
//     unpacks the ZIP archive with minizip and zlib, the setup's ZIP reader,
//     writes every file, then hashes every file as above;
//   install_floor.exe unpack-hashing <archive> <directory>
//     unpacks the same way, hashing each file's bytes as they are written,
//     and reads nothing back: the floor of an installation in one pass;
//   install_floor.exe receive <url> <archive> <directory>
//     first receives the archive as the setup does, over WinHTTP with the
//     setup's session (automatic proxy, reads of 256 KiB), writing it and
//     taking its SHA-256 as the bytes pass, then works as unpack;
//   install_floor.exe fetch <url>
//     one GET of the URL in a new session, its body read and dropped.
// No name checks, no links test, no receipt. Prints "seconds <work> files
// <count> bytes <count> digest <xor of all digests, hex>", after receive
// also "package <sha256 of the archive>". Imports what the setup imports, so
// Wine starts both alike.
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
#include <winhttp.h>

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

void print_hex(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) std::printf("%02x", bytes[i]);
}

// One GET of `url`; each piece of the body goes to `take`. Returns the body's size.
template <typename Take>
unsigned long long receive(const std::wstring& url, std::vector<unsigned char>& buffer,
                           Take take) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) fail("url");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  const std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                              std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  HINTERNET session = WinHttpOpen(L"ZELTAR/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) fail("session");
  HINTERNET connection = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
  if (!connection) fail("connect");
  HINTERNET request = WinHttpOpenRequest(
      connection, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES,
      parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
  if (!request) fail("request");
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          0, 0) ||
      !WinHttpReceiveResponse(request, nullptr)) {
    fail("exchange");
  }
  DWORD status = 0;
  DWORD length = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &length,
                           WINHTTP_NO_HEADER_INDEX) ||
      status != 200) {
    fail("status");
  }
  unsigned long long total = 0;
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(request, buffer.data(), buffer_size, &read)) fail("receive");
    if (read == 0) break;
    take(buffer.data(), read);
    total += read;
  }
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  return total;
}

// The archive from `url` into `archive`, hashed as it is written.
void receive_archive(const std::wstring& url, const std::wstring& archive,
                     std::vector<unsigned char>& buffer, BCRYPT_ALG_HANDLE provider,
                     unsigned char (&digest)[32]) {
  HANDLE file = CreateFileW(archive.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("create archive");
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) < 0) fail("hash");
  receive(url, buffer, [&](const unsigned char* bytes, DWORD count) {
    DWORD written = 0;
    if (!WriteFile(file, bytes, count, &written, nullptr) || written != count) fail("write");
    BCryptHashData(hash, const_cast<unsigned char*>(bytes), count, 0);
  });
  BCryptFinishHash(hash, digest, sizeof digest, 0);
  BCryptDestroyHash(hash);
  CloseHandle(file);
}

}  // namespace

int main() {
  if (setup_imports[0] == nullptr) return 2;
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  const bool hash_only = count == 3 && std::wcscmp(arguments[1], L"hash") == 0;
  const bool unpacking = count == 4 && std::wcscmp(arguments[1], L"unpack") == 0;
  const bool one_pass = count == 4 && std::wcscmp(arguments[1], L"unpack-hashing") == 0;
  const bool receiving = count == 5 && std::wcscmp(arguments[1], L"receive") == 0;
  const bool fetching = count == 3 && std::wcscmp(arguments[1], L"fetch") == 0;
  if (!hash_only && !unpacking && !one_pass && !receiving && !fetching) {
    std::puts("usage: install_floor hash <directory> | unpack <archive> <directory> | "
              "unpack-hashing <archive> <directory> | receive <url> <archive> <directory> | "
              "fetch <url>");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<unsigned char> buffer(buffer_size);
  if (fetching) {
    const unsigned long long size = receive(arguments[2], buffer, [](const unsigned char*, DWORD) {});
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("seconds %.4f bytes %llu\n", elapsed.count(), size);
    return 0;
  }
  const std::wstring tree = arguments[count - 1];
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) fail("cng");
  Totals totals;
  unsigned char package[32] = {};
  if (receiving) receive_archive(arguments[2], arguments[3], buffer, provider, package);
  const wchar_t* archive = receiving ? arguments[3] : arguments[2];
  if (unpacking || one_pass || receiving) {
    unpack(archive, tree, buffer, one_pass ? provider : nullptr, totals);
  }
  if (!one_pass) hash_tree(provider, tree, buffer, totals);
  BCryptCloseAlgorithmProvider(provider, 0);

  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("seconds %.4f files %llu bytes %llu digest ", elapsed.count(), totals.files,
              totals.bytes);
  print_hex(totals.digest, sizeof totals.digest);
  if (receiving) {
    std::printf(" package ");
    print_hex(package, sizeof package);
  }
  std::printf("\n");
  return 0;
}
