#include "files/content_assembly.h"

#include <windows.h>

#include "base/failure.h"
#include "files/hashing_file_writer.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

[[noreturn]] void refuse_file() { throw Failure("Assembled file does not match its digest"); }
[[noreturn]] void refuse_disk() { throw Failure("Cannot write launcher file. Check disk space."); }

// Whether the name just linked reaches the file that was checked through its
// gate: the name it was linked by may have been given to another meanwhile.
// A link is made on one volume only, so the file's number tells.
bool reaches(const fs::path& target, std::uint64_t source_number) {
  try {
    const unique_file linked = open_for_attributes(target);
    return linked && file_number(linked.get(), target) == source_number;
  } catch (const std::exception&) {
    return false;
  }
}

unsigned long attributes_of(HANDLE file, const fs::path& shown) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    throw_file_error("stat", shown);
  }
  return basic.FileAttributes;
}

}  // namespace

TreeAssembly::TreeAssembly(const fs::path& destination, const std::vector<std::string>& directories,
                           std::vector<AssembledFile> files, const std::atomic<bool>& cancel)
    : files_(std::move(files)),
      cancel_(cancel),
      gate_(destination),
      sha256_("sha256", 0),
      placed_(files_.size()),
      matched_(files_.size(), false) {
  check_archive_entry_count(directories.size() + files_.size());
  ensure_directories(destination);
  for (const std::string& name : directories) {
    throw_if_cancelled(cancel_);
    const fs::path target = gate_.resolve(name);
    unpacked_.add(name, true);
    made_.make(target);
  }
}

fs::path TreeAssembly::place(std::size_t index) {
  fs::path& target = placed_.at(index);
  if (!target.empty()) {
    // Written before and found wrong: that file goes, itself and never what
    // it may lead to, and the new one is created in its place.
    remove_file(target);
    return target;
  }
  const AssembledFile& file = files_[index];
  target = gate_.resolve(file.name);
  budget_.add(file.size);
  unpacked_.add(file.name, false);
  made_.make(target.parent_path());
  return target;
}

bool TreeAssembly::write(std::size_t index, const std::function<void(const ByteSink&)>& fill) {
  throw_if_cancelled(cancel_);
  const AssembledFile& file = files_.at(index);
  HashingFileWriter writer(place(index), CREATE_NEW, sha256_);
  if (!writer.opened()) refuse_disk();
  fill([&](const unsigned char* data, std::size_t size) {
    if (size > file.size - writer.written()) refuse_file();
    if (!writer.write(data, size)) refuse_disk();
  });
  const bool complete = writer.written() == file.size;
  WrittenTree::File written = writer.finish();
  matched_[index] = complete && written.sha256 == file.sha256;
  if (matched_[index]) written_.record(file.name, std::move(written));
  return matched_[index];
}

bool TreeAssembly::link(std::size_t index, const OpenedFile& source, const FileStamp& stamp) {
  throw_if_cancelled(cancel_);
  const AssembledFile& file = files_.at(index);
  const HANDLE installed = source.handle.get();
  if (attributes_of(installed, source.final_path) &
      (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  // Checked before the link exists: a name of a file that is open without
  // delete sharing, as the source is, cannot be removed again.
  if (stamp_of_open_file(installed) != stamp) return false;
  const std::uint64_t number = file_number(installed, source.final_path);
  const fs::path target = place(index);
  if (!make_hard_link(target, source.final_path)) return false;
  if (!reaches(target, number)) {
    // Only this name goes, and it names another file.
    remove_file(target);
    return false;
  }
  matched_[index] = true;
  written_.record(file.name, {file.sha256, stamp});
  return true;
}

WrittenTree TreeAssembly::finish() {
  for (const bool matched : matched_) {
    if (!matched) refuse_file();
  }
  return std::move(written_);
}

WrittenTree assemble_tree(const fs::path& destination, const std::vector<std::string>& directories,
                          const std::vector<AssembledFile>& files,
                          const std::function<void(std::size_t, const ByteSink&)>& fill,
                          const std::atomic<bool>& cancel) {
  TreeAssembly assembly(destination, directories, files, cancel);
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (!assembly.write(index, [&](const ByteSink& sink) { fill(index, sink); })) refuse_file();
  }
  return assembly.finish();
}

}  // namespace zeltar
