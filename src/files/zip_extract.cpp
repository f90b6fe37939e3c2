#include "files/zip_extract.h"

#include <cstdio>
#include <set>
#include <string>

#include <unzip.h>
#include <iowin32.h>

#include "base/failure.h"
#include "base/unique_any.h"
#include "base/win32_handles.h"
#include "files/archive_entry_rules.h"
#include "files/file_system.h"
#include "files/install_path.h"
#include "files/unpacked_tree.h"
#include "files/zip_reading.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

unique_archive open_archive(const fs::path& path, StrictFileAccess& access) {
  const std::wstring full = extended_length_path(path);
  unique_stdio_file probe(_wfopen(full.c_str(), L"rb"));
  if (!probe) throw Failure("Cannot open archive");
  probe.reset();

  zlib_filefunc64_def functions = access.functions();
  unique_archive archive(unzOpen2_64(full.c_str(), &functions));
  if (!archive) throw Failure("Invalid ZIP archive");
  return archive;
}

// Windows file access for minizip, taking wide-character paths.
zlib_filefunc64_def windows_file_access() {
  zlib_filefunc64_def functions{};
  fill_win32_filefunc64W(&functions);
  return functions;
}

void extract_file(unzFile archive, const ArchiveEntry& entry, const fs::path& target,
                  EntryBuffers& buffers, MadeDirectories& directories) {
  directories.make(target.parent_path());
  unique_file output(::CreateFileW(extended_length_path(target).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
  if (!output) throw Failure("Cannot extract archive. Check disk space.");
  // Written straight through: no stream buffer to copy into, and a full disk shows here.
  const auto write = [&output](const unsigned char* data, std::size_t size) {
    DWORD done = 0;
    return ::WriteFile(output.get(), data, static_cast<DWORD>(size), &done, nullptr) &&
           done == size;
  };
  if (!read_entry_data(archive, entry, buffers, write)) {
    throw Failure("Archive extraction failed");
  }
}

}  // namespace

void extract_zip(const fs::path& archive_path, const fs::path& destination,
                 const std::atomic<bool>& cancel) {
  StrictFileAccess access(windows_file_access());
  unique_archive archive = open_archive(archive_path, access);

  unz_global_info64 global{};
  if (unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK) throw Failure("Invalid ZIP archive");
  check_archive_entry_count(global.number_entry);

  EntryBuffers buffers;
  ExtractionBudget budget;
  UnpackedTree unpacked;
  TreeWriterGate gate(destination);
  MadeDirectories directories;
  for (std::uint64_t index = 0; index < global.number_entry; ++index) {
    throw_if_cancelled(cancel);
    if (index > 0 && unzGoToNextFile(archive.get()) != UNZ_OK) {
      throw Failure("Cannot inspect archive");
    }
    ArchiveEntry entry = read_archive_entry(archive.get());

    entry.name = archive_entry_relative_name(std::move(entry.name), entry.is_directory);
    const fs::path target = gate.resolve(entry.name);
    if (is_archive_symbolic_link(static_cast<std::uint32_t>(entry.external_attributes))) {
      throw Failure("Archive symlinks are forbidden");
    }
    budget.add(entry.declared_size);
    // Refused here, before the disk would refuse it with a misleading error.
    unpacked.add(entry.name, entry.is_directory);

    if (entry.is_directory) {
      directories.make(target);
    } else {
      extract_file(archive.get(), entry, target, buffers, directories);
    }
  }
}

}  // namespace zeltar
