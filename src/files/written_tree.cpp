#include "files/written_tree.h"

#include <winternl.h>

#include "base/failure.h"
#include "files/file_system.h"
#include "files/unpacked_tree.h"

namespace zeltar {
namespace {

[[noreturn]] void refuse_changed() {
  throw Failure("Launcher files changed on disk during installation");
}

// The error comes first: naming the file asks Windows again.
[[noreturn]] void fail_stat(HANDLE file, DWORD error = ::GetLastError()) {
  throw_file_error("stat", final_path_by_handle(file), error);
}

template <typename Information>
Information information_of(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind) {
  Information information{};
  if (!::GetFileInformationByHandleEx(file, kind, &information, sizeof information)) {
    fail_stat(file);
  }
  return information;
}

// The file's number on its volume (NTFS's file reference; under Wine the
// inode), asked of the file system itself. The documented ways
// (GetFileInformationByHandle, FileIdInfo) also ask for the volume's serial
// number, which Wine fetches from its mount manager in about a millisecond
// per file; within one tree the number alone tells files apart.
std::uint64_t file_index_of(HANDLE file) {
  using QueryInformationFile = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
  constexpr int file_internal_information = 6;
  static const auto query = reinterpret_cast<QueryInformationFile>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  IO_STATUS_BLOCK status{};
  LARGE_INTEGER index{};
  if (!query || query(file, &status, &index, sizeof index, file_internal_information) < 0) {
    fail_stat(file, ERROR_NOT_SUPPORTED);
  }
  return static_cast<std::uint64_t>(index.QuadPart);
}

}  // namespace

FileStamp stamp_of(HANDLE file) {
  const auto times = information_of<FILE_BASIC_INFO>(file, FileBasicInfo);
  const auto standard = information_of<FILE_STANDARD_INFO>(file, FileStandardInfo);
  return {static_cast<std::uint64_t>(standard.EndOfFile.QuadPart),
          static_cast<std::uint64_t>(times.LastWriteTime.QuadPart), file_index_of(file)};
}

FileStamp stamp_closing_writer(HANDLE file) {
  FILE_BASIC_INFO pinned{};  // zero: left as they are
  pinned.LastWriteTime.QuadPart =
      information_of<FILE_BASIC_INFO>(file, FileBasicInfo).LastWriteTime.QuadPart - 1;
  if (!::SetFileInformationByHandle(file, FileBasicInfo, &pinned, sizeof pinned)) {
    fail_stat(file);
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
