#include "files/content_assembly.h"

#include <windows.h>

#include "base/failure.h"
#include "files/hashing_file_writer.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

[[noreturn]] void refuse_file() { throw Failure("Assembled file does not match its digest"); }
[[noreturn]] void refuse_disk() { throw Failure("Cannot write launcher file. Check disk space."); }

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
  if (stamp_of_open_file(installed) != stamp) return false;
  // Through the handle, not a name: on Windows the new name is one of the
  // very file just checked, whatever its names lead to by now. Wine links
  // the name the file was opened by instead, so the file checked must have
  // gained the name.
  const std::uint32_t names = name_count(installed, source.final_path);
  const fs::path target = place(index);
  if (!make_hard_link_to_open_file(target, installed)) return false;
  if (name_count(installed, source.final_path) != names + 1) {
    remove_file(target);  // only this name goes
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
