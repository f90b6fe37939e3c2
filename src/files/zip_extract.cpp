/*
 * Unpacks a ZIP archive in a single pass over its entries. For each one, extract_zip() reads the
 * record, derives the relative name and target, refuses links, charges the declared size and
 * checks the name against earlier entries, all before it makes the folder or file. File data then
 * streams through read_entry_data() into a hashing writer, whose digest and stamp go into the
 * returned WrittenTree. Any failure leaves by exception and ends the pass.
 */
#include "files/zip_extract.h"

#include <cstdio>
#include <string>

#include <unzip.h>
#include <iowin32.h>

#include "base/failure.h"
#include "base/unique_any.h"
#include "base/win32_handles.h"
#include "files/archive_entry_rules.h"
#include "files/file_system.h"
#include "files/hashing_file_writer.h"
#include "files/install_path.h"
#include "files/unpacked_tree.h"
#include "files/zip_reading.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

unique_archive open_archive(const fs::path& path, StrictFileAccess& access) {
  const std::wstring full = extended_length_path(path);
  // unzOpen2_64 returns null both for a file it cannot open and for one that is no ZIP archive;
  // opening the file here first tells the two apart.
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

// Reads whichever entry is current in `archive`, so `entry` must be the record just read from that
// position.
WrittenTree::File extract_file(unzFile archive, const ArchiveEntry& entry, const fs::path& target,
                               EntryBuffers& buffers, MadeDirectories& directories,
                               const HashAlgorithm& sha256) {
  // An archive need not list a file's folders as entries of their own.
  directories.make(target.parent_path());
  // A later entry of the same name replaces the file an earlier one wrote.
  HashingFileWriter output(target, CREATE_ALWAYS, sha256);
  if (!output.opened()) throw Failure("Cannot extract archive. Check disk space.");
  const auto write = [&output](const unsigned char* data, std::size_t size) {
    return output.write(data, size);
  };
  if (!read_entry_data(archive, entry, buffers, write)) {
    throw Failure("Archive extraction failed");
  }
  // Reached only after length and CRC-32 matched, so a digest is returned only for a complete
  // entry.
  return output.finish();
}

}  // namespace

WrittenTree extract_zip(const fs::path& archive_path, const fs::path& destination,
                        const std::atomic<bool>& cancel) {
  // Declared before the archive so that it is destroyed after it: closing the archive still calls
  // through this object.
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
  const HashAlgorithm sha256("sha256", 0);
  WrittenTree written;
  for (std::uint64_t index = 0; index < global.number_entry; ++index) {
    throw_if_cancelled(cancel);
    // Opening the archive already selects its first entry, so three entries need only two moves.
    if (index > 0 && unzGoToNextFile(archive.get()) != UNZ_OK) {
      throw Failure("Cannot inspect archive");
    }
    ArchiveEntry entry = read_archive_entry(archive.get());

    // is_directory was settled from the stored name, so replacing the name here does not change
    // it.
    entry.name = archive_entry_relative_name(std::move(entry.name), entry.is_directory);
    const fs::path target = gate.resolve(entry.name);
    if (is_archive_symbolic_link(static_cast<std::uint32_t>(entry.external_attributes))) {
      throw Failure("Archive symlinks are forbidden");
    }
    // read_entry_data() passes on no more than the declared size, so the sizes charged here also
    // bound what is written.
    budget.add(entry.declared_size);
    // Refused here, before the disk would refuse it with a misleading error.
    unpacked.add(entry.name, entry.is_directory);

    if (entry.is_directory) {
      directories.make(target);
    } else {
      written.record(entry.name,
                     extract_file(archive.get(), entry, target, buffers, directories, sha256));
    }
  }
  return written;
}

}  // namespace zeltar
