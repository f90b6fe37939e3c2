#include "files/windows_paths.h"

#include <windows.h>

#include <string>
#include <vector>

#include "base/win32_handles.h"
#include "files/file_system.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

// The errors that mean "this item is not there" as the standard library
// reads them on Windows: also a share that is not there and a name no item
// can have.
bool is_not_found(DWORD error) {
  return is_not_found_error(error) || error == ERROR_BAD_NETPATH || error == ERROR_INVALID_NAME;
}

// The file system's own name for an item, through every link and junction
// on the way. Sets `not_found` instead of failing when the item is absent.
std::wstring final_path_of(const fs::path& path, bool& not_found, std::error_code& error) {
  // Asking for attributes first keeps names such as CONIN$ from being opened
  // as devices when no such file exists.
  const std::wstring full = extended_length_path(path);
  if (::GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    not_found = is_not_found(code);
    if (!not_found) error.assign(static_cast<int>(code), std::system_category());
    return {};
  }
  not_found = false;
  // Access 0 reads no data, so the item's own permissions do not matter;
  // backup semantics lets the call open directories.
  unique_file handle(::CreateFileW(full.c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    error = last_error();
    return {};
  }
  const std::wstring final = final_path_by_handle(handle.get());
  if (final.empty()) {
    error = last_error();
    return {};
  }
  return without_verbatim_prefix(final);
}

}  // namespace

bool is_reparse_point(const fs::path& path, std::error_code& error) noexcept {
  error.clear();
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  try {
    attributes = ::GetFileAttributesW(extended_length_path(path).c_str());
  } catch (const fs::filesystem_error& failure) {
    error = failure.code();
    return false;
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (!is_not_found(code)) error.assign(static_cast<int>(code), std::system_category());
    return false;
  }
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_reparse_point(const fs::path& path) {
  std::error_code error;
  const bool result = is_reparse_point(path, error);
  if (error) throw fs::filesystem_error("symlink_status", path, error);
  return result;
}

fs::path weakly_canonical_path(const fs::path& path) {
  std::error_code error;
  fs::path full;
  try {
    full = absolute_path(path);
  } catch (const fs::filesystem_error& failure) {
    throw fs::filesystem_error("weakly_canonical", path, failure.code());
  }

  // Walk back from the whole path to its longest existing leading part.
  fs::path existing = full;
  std::vector<fs::path> missing;  // elements after the existing part, last first
  for (;;) {
    bool not_found = false;
    const std::wstring final = final_path_of(existing, not_found, error);
    if (error) throw fs::filesystem_error("weakly_canonical", path, error);
    if (!not_found) {
      fs::path result(final);
      for (auto element = missing.rbegin(); element != missing.rend(); ++element) {
        result /= *element;
      }
      return result.lexically_normal();
    }
    if (!existing.has_relative_path()) break;  // not even the root exists
    const fs::path name = existing.filename();
    existing = existing.parent_path();
    if (!name.empty()) missing.push_back(name);
  }
  return full.lexically_normal();
}

}  // namespace zeltar
