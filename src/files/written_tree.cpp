#include "files/written_tree.h"

#include "base/failure.h"
#include "files/file_system.h"
#include "files/unpacked_tree.h"

namespace zeltar {
namespace {

[[noreturn]] void refuse_changed() {
  throw Failure("Launcher files changed on disk during installation");
}

std::uint64_t combined(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

BY_HANDLE_FILE_INFORMATION information_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file, &information)) {
    throw_file_error("stat", final_path_by_handle(file));
  }
  return information;
}

FileStamp stamp_from(const BY_HANDLE_FILE_INFORMATION& information) {
  return {combined(information.nFileSizeHigh, information.nFileSizeLow),
          combined(information.ftLastWriteTime.dwHighDateTime,
                   information.ftLastWriteTime.dwLowDateTime),
          information.dwVolumeSerialNumber,
          combined(information.nFileIndexHigh, information.nFileIndexLow)};
}

}  // namespace

FileStamp stamp_of(HANDLE file) { return stamp_from(information_of(file)); }

FileStamp stamp_closing_writer(HANDLE file) {
  FILE_BASIC_INFO times{};
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)) {
    throw_file_error("stat", final_path_by_handle(file));
  }
  FILE_BASIC_INFO pinned{};  // zero: left as they are
  pinned.LastWriteTime.QuadPart = times.LastWriteTime.QuadPart - 1;
  if (!::SetFileInformationByHandle(file, FileBasicInfo, &pinned, sizeof pinned)) {
    throw_file_error("stat", final_path_by_handle(file));
  }
  // As the file system keeps it: some keep times more coarsely.
  return stamp_of(file);
}

void WrittenTree::record(std::string_view relative, File file) {
  files_[windows_name_key(relative)] = Entry{std::move(file), false};
}

const std::string& WrittenTree::confirm(std::string_view relative, HANDLE file) {
  const auto found = files_.find(windows_name_key(relative));
  if (found == files_.end() || found->second.confirmed) refuse_changed();
  if (stamp_of(file) != found->second.file.stamp) refuse_changed();
  found->second.confirmed = true;
  return found->second.file.sha256;
}

void WrittenTree::check_all_confirmed() const {
  for (const auto& [key, entry] : files_) {
    if (!entry.confirmed) refuse_changed();
  }
}

}  // namespace zeltar
