#include "files/written_tree.h"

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

}  // namespace

namespace {

// The stamp and attributes of the item at `path` itself: Windows answers for
// a link, not for what it leads to.
FileStamp stamp_and_attributes_at(const std::filesystem::path& path, DWORD& attributes) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(extended_length_path(path).c_str(), GetFileExInfoStandard, &data)) {
    throw_file_error("stat", path);
  }
  attributes = data.dwFileAttributes;
  return {(std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow,
          (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
              data.ftLastWriteTime.dwLowDateTime};
}

}  // namespace

FileStamp stamp_at(const std::filesystem::path& path) {
  DWORD attributes = 0;
  return stamp_and_attributes_at(path, attributes);
}

FileStamp stamp_of_open_file(HANDLE file) {
  const auto times = information_of<FILE_BASIC_INFO>(file, FileBasicInfo);
  const auto standard = information_of<FILE_STANDARD_INFO>(file, FileStandardInfo);
  return {static_cast<std::uint64_t>(standard.EndOfFile.QuadPart),
          static_cast<std::uint64_t>(times.LastWriteTime.QuadPart)};
}

FileStamp stamp_closing_writer(HANDLE file) {
  FILE_BASIC_INFO pinned{};  // zero: left as they are
  pinned.LastWriteTime.QuadPart =
      information_of<FILE_BASIC_INFO>(file, FileBasicInfo).LastWriteTime.QuadPart - 1;
  if (!::SetFileInformationByHandle(file, FileBasicInfo, &pinned, sizeof pinned)) {
    fail_stat(file);
  }
  // As the file system keeps them: some keep times more coarsely.
  return stamp_of_open_file(file);
}

void WrittenTree::record(std::string_view relative, File file) {
  // Recording a name again replaces its digest and stamp and makes it unconfirmed.
  files_[windows_name_key(relative)] = Entry{std::move(file), false};
}

const std::string& WrittenTree::confirm(std::string_view relative,
                                        const std::filesystem::path& path) {
  const auto found = files_.find(windows_name_key(relative));
  if (found == files_.end() || found->second.confirmed) refuse_changed();
  DWORD attributes = 0;
  if (stamp_and_attributes_at(path, attributes) != found->second.file.stamp ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    refuse_changed();
  }
  found->second.confirmed = true;
  found->second.confirmed_as = relative;
  return found->second.file.sha256;
}

std::map<std::string, WrittenTree::File> WrittenTree::confirmed() const {
  std::map<std::string, File> files;
  for (const auto& [key, entry] : files_) {
    if (entry.confirmed) files.emplace(entry.confirmed_as, entry.file);
  }
  return files;
}

void WrittenTree::check_all_confirmed() const {
  for (const auto& [key, entry] : files_) {
    if (!entry.confirmed) refuse_changed();
  }
}

}  // namespace zeltar
