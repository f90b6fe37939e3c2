#include "files/file_system.h"

#include <windows.h>
#include <winternl.h>

#include <system_error>
#include <tuple>

#include "base/win32_handles.h"
#include "files/windows_names.h"
#include "trust/encodings.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr std::wstring_view verbatim_prefix = LR"(\\?\)";

// How long a move waits for a file that another process holds: virus
// scanners let go of a fresh file within a second or two.
constexpr int busy_attempts = 16;
constexpr DWORD busy_pause_ms = 200;

constexpr DWORD directory_not_supported = 336;  // missing from MinGW's headers

// The longest path Windows' file calls take, in UTF-16 units.
constexpr std::size_t max_path_length = 32768;

void close_find(HANDLE handle) noexcept { ::FindClose(handle); }
using unique_find = unique_any<HANDLE, &close_find, &invalid_file_handle>;

// The NT status behind the thread's last error, which kernel32 does not
// offer: a file waiting to be deleted is only an "access denied" there.
using NtStatus = LONG;
constexpr NtStatus status_delete_pending = static_cast<NtStatus>(0xC0000056);

// Looked up once, before any failure whose status it must read.
const auto rtl_get_last_nt_status = reinterpret_cast<NtStatus(NTAPI*)()>(reinterpret_cast<void*>(
    ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));

bool means_waiting_to_be_deleted(DWORD error) {
  return error == ERROR_ACCESS_DENIED && rtl_get_last_nt_status &&
         rtl_get_last_nt_status() == status_delete_pending;
}

// Wine's GetFinalPathNameByHandleW reads the object's name into a buffer of
// MAX_PATH characters and answers every longer name with ERROR_MORE_DATA,
// whatever buffer it is given. The name it would have converted ("\??\" and
// the DOS path) is asked for here directly.
std::wstring object_name_of(HANDLE handle) {
  using QueryObject = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  constexpr int object_name_information = 1;
  const auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (!query) return {};
  std::vector<std::uint8_t> buffer(sizeof(UNICODE_STRING) + max_path_length * sizeof(wchar_t));
  ULONG length = 0;
  if (query(handle, object_name_information, buffer.data(), static_cast<ULONG>(buffer.size()),
            &length) < 0) {
    return {};
  }
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  const std::wstring text(name->Buffer, name->Length / sizeof(wchar_t));
  if (!text.starts_with(LR"(\??\)")) return {};
  return std::wstring(verbatim_prefix) + text.substr(4);
}

}  // namespace

std::wstring final_path_by_handle(void* handle) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(),
                                                     static_cast<DWORD>(buffer.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      if (::GetLastError() != ERROR_MORE_DATA) return {};
      if (buffer.size() < max_path_length) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      std::wstring name = object_name_of(handle);
      if (name.empty()) ::SetLastError(ERROR_MORE_DATA);
      return name;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length + 1);  // too small: length is the size needed
  }
}

namespace {

// The first failure of a tree removal, which goes on with the rest.
struct RemovalFailure {
  DWORD error = ERROR_SUCCESS;
  fs::path path;
  void note(DWORD code, const fs::path& where) {
    if (error == ERROR_SUCCESS) {
      error = code;
      path = where;
    }
  }
};

// Removes the item at `path` (extended form), whose own name must be
// `expected` (the final name of its directory and its name), and, for a
// directory that is no link, everything below it.
void remove_item(const std::wstring& path, const std::wstring& expected, const fs::path& shown,
                 RemovalFailure& failure) {
  DWORD attributes = 0;
  {
    // Asking for delete access fails while another process holds the item
    // without delete sharing, as a live staging directory is held: nothing
    // inside it is touched then.
    unique_file item(::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr));
    if (!item) {
      const DWORD error = ::GetLastError();
      if (!is_not_found_error(error)) failure.note(error, shown);
      return;
    }
    // Wine applies every call, deleting too, to what a Unix link leads to,
    // even when asked for the link itself: an item that does not answer to
    // its own name is such a link and is left alone.
    if (!same_windows_path_everywhere(final_path_by_handle(item.get()), expected)) {
      failure.note(ERROR_CANT_ACCESS_FILE, shown);
      return;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(item.get(), &information)) {
      failure.note(::GetLastError(), shown);
      return;
    }
    attributes = information.dwFileAttributes;
  }
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Windows removes a link or junction itself, never what it leads to.
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (directory && !link) {
    WIN32_FIND_DATAW found{};
    unique_find search(::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found,
                                          FindExSearchNameMatch, nullptr, 0));
    if (!search) {
      failure.note(::GetLastError(), shown);
      return;
    }
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      remove_item(path + L"\\" + found.cFileName, expected + L"\\" + found.cFileName,
                  shown / found.cFileName, failure);
    } while (::FindNextFileW(search.get(), &found));
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  const BOOL removed = directory ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
  if (!removed && !is_not_found_error(::GetLastError())) failure.note(::GetLastError(), shown);
}

}  // namespace

std::wstring extended_length_path(const fs::path& path) {
  const std::wstring& text = path.native();
  if (text.starts_with(verbatim_prefix)) return text;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()),
                                            full.data(), nullptr);
    if (length == 0) throw_file_error("absolute", path);
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // too small: length is the size needed
  }
  if (full.starts_with(LR"(\\.\)")) return full;  // a device: already verbatim
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return std::wstring(verbatim_prefix) + full;
}

std::wstring without_verbatim_prefix(std::wstring text) {
  if (text.starts_with(LR"(\\?\UNC\)")) return LR"(\\)" + text.substr(8);
  if (text.starts_with(verbatim_prefix)) return text.substr(verbatim_prefix.size());
  return text;
}

unique_file open_for_reading(const fs::path& path) {
  return unique_file(::CreateFileW(extended_length_path(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

OpenedFile open_file_for_reading(const fs::path& path) {
  unique_file file = open_for_reading(path);
  if (!file) throw_file_error("open", path);
  std::wstring final = final_path_by_handle(file.get());
  if (final.empty()) throw_file_error("open", path);
  return {std::move(file), without_verbatim_prefix(std::move(final))};
}

void throw_file_error(const char* operation, const fs::path& path) {
  throw_file_error(operation, path, ::GetLastError());
}

void throw_file_error(const char* operation, const fs::path& path, unsigned long error) {
  throw fs::filesystem_error(operation, path,
                             std::error_code(static_cast<int>(error), std::system_category()));
}

void throw_file_error(const char* operation, const fs::path& from, const fs::path& to,
                      unsigned long error) {
  throw fs::filesystem_error(operation, from, to,
                             std::error_code(static_cast<int>(error), std::system_category()));
}

bool path_exists(const fs::path& path) {
  if (::GetFileAttributesW(extended_length_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  const DWORD error = ::GetLastError();
  if (is_not_found_error(error)) return false;
  throw_file_error("exists", path, error);
}

bool same_file(const fs::path& a, const fs::path& b) {
  const auto identity = [](const fs::path& path) {
    unique_file file(::CreateFileW(extended_length_path(path).c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file || !::GetFileInformationByHandle(file.get(), &information)) {
      throw_file_error("equivalent", path);
    }
    return std::tuple(information.dwVolumeSerialNumber, information.nFileIndexHigh,
                      information.nFileIndexLow);
  };
  return identity(a) == identity(b);
}

void remove_replacement_leftovers(const fs::path& target) {
  const std::wstring to = extended_length_path(target);
  const std::wstring directory = to.substr(0, to.find_last_of(L'\\') + 1);
  WIN32_FIND_DATAW found{};
  unique_find search(::FindFirstFileExW((to + L".old-*").c_str(), FindExInfoBasic, &found,
                                        FindExSearchNameMatch, nullptr, 0));
  if (search) {
    do {
      ::DeleteFileW((directory + found.cFileName).c_str());  // fails while it runs
    } while (::FindNextFileW(search.get(), &found));
  }
  ::DeleteFileW((to + L".new").c_str());
}

bool restore_interrupted_replacement(const fs::path& target,
                                     const std::function<bool(const fs::path&)>& whole_copy) {
  if (file_kind(target) != FileKind::none) return false;
  fs::path copy = target;
  copy += L".new";
  if (file_kind(copy) == FileKind::file && whole_copy(copy)) {
    move_file(copy, target, false);
    return true;
  }
  const std::wstring to = extended_length_path(target);
  WIN32_FIND_DATAW found{};
  unique_find search(::FindFirstFileExW((to + L".old-*").c_str(), FindExInfoBasic, &found,
                                        FindExSearchNameMatch, nullptr, 0));
  if (!search) return false;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // Any of them will do: each was a whole `target` when it was moved aside.
    move_file(target.parent_path() / found.cFileName, target, false);
    return true;
  } while (::FindNextFileW(search.get(), &found));
  return false;
}

void replace_file_in_use(const fs::path& source, const fs::path& target) {
  const std::wstring to = extended_length_path(target);
  const std::wstring aside_prefix = to + L".old-";
  remove_replacement_leftovers(target);

  const std::wstring beside = to + L".new";
  if (!::CopyFileW(extended_length_path(source).c_str(), beside.c_str(), FALSE)) {
    throw_file_error("copy_file", source, target, ::GetLastError());
  }
  // A running target refuses to be replaced but may be moved aside; one that
  // another program holds refuses both for a moment, as in move_file.
  DWORD refused = ERROR_SUCCESS;
  for (int attempt = 0; attempt < busy_attempts; ++attempt) {
    if (attempt > 0) ::Sleep(busy_pause_ms);
    if (::MoveFileExW(beside.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return;
    }
    refused = ::GetLastError();
    // A running program answers the replacement with a denial that waiting
    // does not clear, but it can be moved aside.
    if (refused != ERROR_ACCESS_DENIED && !is_busy_error(refused, target)) break;
    const std::wstring aside = aside_prefix + to_wide(to_hex(random_bytes(6)));
    if (!::MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
      if (!is_busy_error(::GetLastError(), target)) break;
      continue;
    }
    if (!::MoveFileExW(beside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = ::GetLastError();
      ::MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
      ::DeleteFileW(beside.c_str());
      throw_file_error("copy_file", source, target, error);
    }
    ::DeleteFileW(aside.c_str());  // fails while it runs; a later call retries
    return;
  }
  ::DeleteFileW(beside.c_str());
  throw_file_error("copy_file", source, target, refused);
}

fs::path absolute_path(const fs::path& path) {
  std::wstring full = extended_length_path(path);
  // A path given in verbatim form stays in it, except on a share.
  if (path.native().starts_with(verbatim_prefix) && !full.starts_with(LR"(\\?\UNC\)")) {
    return full;
  }
  return without_verbatim_prefix(std::move(full));
}

void ensure_directories(const fs::path& path) {
  // Failures name the directory asked for, as the standard operation does.
  const auto create = [&path](const auto& self, const fs::path& directory) -> void {
    const std::wstring full = extended_length_path(directory);
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) return;
      throw_file_error("create_directories", path, ERROR_ALREADY_EXISTS);
    }
    const fs::path parent = directory.parent_path();
    if (!parent.empty() && parent != directory) self(self, parent);
    if (!::CreateDirectoryW(full.c_str(), nullptr)) {
      const DWORD error = ::GetLastError();
      // Made meanwhile by someone else: as good.
      const DWORD now = ::GetFileAttributesW(full.c_str());
      if (error == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES &&
          (now & FILE_ATTRIBUTE_DIRECTORY)) {
        return;
      }
      throw_file_error("create_directories", path, error);
    }
  };
  create(create, path);
}

FileKind file_kind(const fs::path& path) {
  const std::wstring full = extended_length_path(path);
  const DWORD attributes = ::GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (is_not_found_error(error)) return FileKind::none;
    throw_file_error("status", path, error);
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // What a link leads to decides, as the standard status would.
    unique_file target(::CreateFileW(full.c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!target) {
      const DWORD error = ::GetLastError();
      if (is_not_found_error(error)) return FileKind::none;
      throw_file_error("status", path, error);
    }
    if (!::GetFileInformationByHandle(target.get(), &information)) {
      throw_file_error("status", path);
    }
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::directory
                                                                    : FileKind::file;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::directory : FileKind::file;
}

std::uint64_t size_of_file(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(extended_length_path(path).c_str(), GetFileExInfoStandard, &data)) {
    throw_file_error("file_size", path);
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    throw_file_error("file_size", path, directory_not_supported);
  }
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

void remove_file(const fs::path& path) {
  if (!::DeleteFileW(extended_length_path(path).c_str()) && !is_not_found_error(::GetLastError())) {
    throw_file_error("remove", path);
  }
}

std::uint64_t available_bytes(const fs::path& path) {
  ULARGE_INTEGER available{};
  // The volume root is asked through the directory itself, which must exist.
  std::wstring directory = extended_length_path(path);
  if (!directory.ends_with(L'\\')) directory += L'\\';
  if (!::GetDiskFreeSpaceExW(directory.c_str(), &available, nullptr, nullptr)) {
    throw_file_error("space", path);
  }
  return available.QuadPart;
}

namespace {

std::vector<TreeItem> list_items(const fs::path& root, bool recursive) {
  std::vector<TreeItem> items;
  std::vector<fs::path> pending{fs::path()};
  const std::wstring full_root = extended_length_path(root);
  while (!pending.empty()) {
    const fs::path relative = pending.back();
    pending.pop_back();
    const std::wstring directory =
        relative.empty() ? full_root : full_root + L"\\" + relative.native();
    WIN32_FIND_DATAW found{};
    unique_find search(::FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &found,
                                          FindExSearchNameMatch, nullptr, 0));
    if (!search) throw_file_error("directory_iterator", root / relative);
    std::vector<fs::path> subdirectories;
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const fs::path item = relative / found.cFileName;
      items.push_back({item, found.dwFileAttributes,
                       (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
      if (recursive && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        subdirectories.push_back(item);
      }
    } while (::FindNextFileW(search.get(), &found));
    if (::GetLastError() != ERROR_NO_MORE_FILES) {
      throw_file_error("directory_iterator", root / relative);
    }
    pending.insert(pending.end(), subdirectories.rbegin(), subdirectories.rend());
  }
  return items;
}

}  // namespace

std::vector<TreeItem> list_tree(const fs::path& root) { return list_items(root, true); }

std::vector<TreeItem> list_directory(const fs::path& directory) {
  return list_items(directory, false);
}

bool is_not_found_error(unsigned long error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool is_busy_error(unsigned long error, const fs::path& target) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  const std::wstring full = extended_length_path(target);
  const DWORD attributes = ::GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return means_waiting_to_be_deleted(::GetLastError());
  constexpr DWORD never_replaced =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (attributes & never_replaced) return false;
  // Whoever holds the file without delete sharing keeps this open out too.
  unique_file probe(::CreateFileW(full.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!probe) {
    const DWORD refused = ::GetLastError();
    return refused == ERROR_SHARING_VIOLATION || means_waiting_to_be_deleted(refused);
  }
  FILE_STANDARD_INFO standard{};
  return ::GetFileInformationByHandleEx(probe.get(), FileStandardInfo, &standard,
                                        sizeof standard) &&
         standard.DeletePending;
}

void move_file(const fs::path& from, const fs::path& to, bool replace) {
  const std::wstring source = extended_length_path(from);
  const std::wstring target = extended_length_path(to);
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < busy_attempts; ++attempt) {
    if (attempt > 0) ::Sleep(busy_pause_ms);
    if (::MoveFileExW(source.c_str(), target.c_str(), flags)) return;
    error = ::GetLastError();
    if (!is_busy_error(error, to)) break;
  }
  throw_file_error("rename", from, to, error);
}

HeldDirectory::HeldDirectory(const fs::path& path) : path_(path) {
  const std::wstring full = extended_length_path(path);
  if (!::CreateDirectoryW(full.c_str(), nullptr)) throw_file_error("create_directory", path);
  // Reading, never deleting: a holder with delete access would keep others
  // from moving files into the directory too, as a receipt is written.
  handle_.reset(::CreateFileW(full.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle_) {
    const DWORD error = ::GetLastError();
    ::RemoveDirectoryW(full.c_str());
    throw_file_error("create_directory", path, error);
  }
}

void HeldDirectory::move_to(const fs::path& to) {
  handle_.reset();
  move_file(path_, to, false);
  path_ = to;
}

void remove_tree(const fs::path& path) {
  std::wstring full = extended_length_path(path);
  if (full.ends_with(L'\\') && full.size() > 7) full.pop_back();
  if (::GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (is_not_found_error(::GetLastError())) return;
    throw_file_error("remove_all", path);
  }
  // The name the item must have: its directory's own name and its name.
  // A drive's root folder is "C:\": without the separator the name opens
  // the volume itself.
  const std::size_t separator = full.find_last_of(L'\\');
  const bool drive_root = separator > 0 && full[separator - 1] == L':';
  unique_file parent(::CreateFileW(full.substr(0, drive_root ? separator + 1 : separator).c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!parent) throw_file_error("remove_all", path);
  std::wstring expected = final_path_by_handle(parent.get());
  if (!expected.ends_with(L'\\')) expected += L'\\';
  RemovalFailure failure;
  remove_item(full, expected + full.substr(separator + 1), path, failure);
  if (failure.error != ERROR_SUCCESS) throw_file_error("remove_all", failure.path, failure.error);
}

}  // namespace zeltar
