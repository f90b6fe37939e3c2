#include "files/file_helpers.h"

#include <windows.h>

#include <algorithm>

#include "base/failure.h"
#include "base/scope_guard.h"
#include "base/win32_handles.h"
#include "files/file_system.h"
#include "trust/encodings.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

// One ReadFile or WriteFile call counts its bytes in a DWORD.
constexpr std::uint64_t max_transfer = 1u << 30;

}  // namespace

std::string read_file(const fs::path& path, std::uint64_t limit) {
  const unique_file file = open_for_reading(path);
  if (!file) throw Failure("Cannot read file: " + path_to_utf8(path.filename()));

  const std::uint64_t size = size_of_file(path);
  if (size > limit) throw Failure("File exceeds the size limit");

  std::string bytes(size, '\0');
  std::uint64_t done = 0;
  while (done < size) {
    const auto wanted = static_cast<DWORD>(std::min(size - done, max_transfer));
    DWORD read = 0;
    if (!::ReadFile(file.get(), bytes.data() + done, wanted, &read, nullptr) || read == 0) {
      throw Failure("Cannot read complete file");
    }
    done += read;
  }
  return bytes;
}

void write_file_atomically(const fs::path& target, const std::string& contents) {
  ensure_directories(target.parent_path());
  fs::path temporary = target;
  temporary += atomic_write_suffix;

  unique_file file(::CreateFileW(extended_length_path(temporary).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw Failure("Cannot save file. Check free disk space.");
  // No clean-up elsewhere knows this name: a failed write takes its file along.
  ScopeGuard forget_temporary([&file, &temporary] {
    file.reset();
    try {
      remove_file(temporary);
    } catch (const std::exception&) {
      // The next write to this target truncates it.
    }
  });
  std::uint64_t done = 0;
  while (done < contents.size()) {
    const auto wanted = static_cast<DWORD>(std::min(contents.size() - done, max_transfer));
    DWORD written = 0;
    if (!::WriteFile(file.get(), contents.data() + done, wanted, &written, nullptr) ||
        written == 0) {
      throw Failure("Cannot save file. Check free disk space.");
    }
    done += written;
  }
  // The data must be on the disk before the rename is: some file systems
  // keep a rename across a power cut but not the data, which would leave
  // an empty record in place of the old one.
  if (!::FlushFileBuffers(file.get())) throw Failure("Cannot flush file");
  file.reset();

  try {
    move_file(temporary, target, true);
  } catch (const fs::filesystem_error&) {
    throw Failure("Cannot replace file: " + path_to_utf8(target.filename()));
  }
  forget_temporary.commit();
}

}  // namespace zeltar
