#include "files/content_assembly.h"

#include <windows.h>

#include <set>

#include "base/failure.h"
#include "base/win32_handles.h"
#include "files/archive_entry_rules.h"
#include "files/file_system.h"
#include "files/install_path.h"
#include "files/unpacked_tree.h"
#include "trust/hash.h"
#include "trust/lower_hex.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

[[noreturn]] void refuse_file() { throw Failure("Assembled file does not match its digest"); }

// One file being written: counted, hashed and written straight through.
class FileWriter {
 public:
  FileWriter(const fs::path& target, const AssembledFile& file, const HashAlgorithm& sha256)
      : file_(file), hash_(sha256) {
    // CREATE_NEW: whatever is there already is never opened or written through.
    output_.reset(::CreateFileW(extended_length_path(target).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!output_) throw Failure("Cannot write launcher file. Check disk space.");
  }

  void write(const unsigned char* data, std::size_t size) {
    if (size > file_.size - written_) refuse_file();
    hash_.feed(data, size);
    DWORD done = 0;
    if (!::WriteFile(output_.get(), data, static_cast<DWORD>(size), &done, nullptr) ||
        done != size) {
      throw Failure("Cannot write launcher file. Check disk space.");
    }
    written_ += size;
  }

  void finish() {
    const Bytes digest = hash_.finish();
    if (written_ != file_.size || lower_hex(digest.data(), digest.size()) != file_.sha256) {
      refuse_file();
    }
  }

 private:
  const AssembledFile& file_;
  Hash hash_;
  unique_file output_;
  std::uint64_t written_ = 0;
};

}  // namespace

void assemble_tree(const fs::path& destination, const std::vector<std::string>& directories,
                   const std::vector<AssembledFile>& files,
                   const std::function<void(std::size_t, const ByteSink&)>& fill,
                   const std::atomic<bool>& cancel) {
  check_archive_entry_count(directories.size() + files.size());
  TreeWriterGate gate(destination);
  UnpackedTree unpacked;
  ExtractionBudget budget;
  MadeDirectories made;
  ensure_directories(destination);
  for (const std::string& name : directories) {
    throw_if_cancelled(cancel);
    const fs::path target = gate.resolve(name);
    unpacked.add(name, true);
    made.make(target);
  }
  const HashAlgorithm sha256("sha256", 0);
  for (std::size_t index = 0; index < files.size(); ++index) {
    throw_if_cancelled(cancel);
    const AssembledFile& file = files[index];
    const fs::path target = gate.resolve(file.name);
    budget.add(file.size);
    unpacked.add(file.name, false);
    made.make(target.parent_path());
    FileWriter writer(target, file, sha256);
    fill(index,
         [&writer](const unsigned char* data, std::size_t size) { writer.write(data, size); });
    writer.finish();
  }
}

}  // namespace zeltar
