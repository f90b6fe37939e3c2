#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/archive_entry_rules.h"
#include "files/file_system.h"
#include "files/install_path.h"
#include "files/unpacked_tree.h"
#include "files/written_tree.h"
#include "trust/hash.h"

namespace zeltar {

// A file to write: its relative name, and the size and SHA-256 it must have.
struct AssembledFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
};

using ByteSink = std::function<void(const unsigned char* data, std::size_t size)>;

// Writes a tree below `destination` from pieces instead of an archive, with
// extraction's care: every name passes the same gate and the same model of
// the unpacked tree (a file and a folder of one name are refused), sizes
// count against the same limits, and files are created new, never through
// what is there. Each file's size and SHA-256 are checked on the bytes as
// they are written. On failure what was written stays; removing it is the
// caller's business.
class TreeAssembly {
 public:
  // Makes `destination` and the folders.
  TreeAssembly(const std::filesystem::path& destination,
               const std::vector<std::string>& directories, std::vector<AssembledFile> files,
               const std::atomic<bool>& cancel);

  // Writes file `index` from what `fill` hands to its sink, in order. True
  // when the bytes had the file's size and SHA-256; when they fell short or
  // differ the file stays as written, and a later write of the same index
  // replaces it. More bytes than the size: "Assembled file does not match
  // its digest". Cancellation is checked before the file.
  bool write(std::size_t index, const std::function<void(const ByteSink& sink)>& fill);

  // Makes file `index` a hard link to `source`, an installed file opened
  // through its own directory's gate to be linked, instead of writing its
  // bytes; the link is made through the open handle, so it names that very
  // file. The caller vouches for the bytes: `stamp` is the stamp `source`
  // had when it was written with this file's SHA-256. True when `source`
  // still has that stamp; false, with nothing left in its place, when it was
  // written again since, is read-only (a link shares its attributes: the new
  // version's file would be read-only too), or the volume refuses a link:
  // the caller then writes it. Cancellation is checked first.
  bool link(std::size_t index, const OpenedFile& source, const FileStamp& stamp);

  // Every file, each written with its digest ("Assembled file does not match
  // its digest" otherwise).
  WrittenTree finish();

 private:
  std::filesystem::path place(std::size_t index);

  std::vector<AssembledFile> files_;
  const std::atomic<bool>& cancel_;
  TreeWriterGate gate_;
  UnpackedTree unpacked_;
  ExtractionBudget budget_;
  MadeDirectories made_;
  HashAlgorithm sha256_;
  std::vector<std::filesystem::path> placed_;  // empty until first written
  std::vector<bool> matched_;
  WrittenTree written_;
};

// The whole tree at once: `fill(i, sink)` hands file i's bytes; a file whose
// bytes do not match fails the assembly.
WrittenTree assemble_tree(const std::filesystem::path& destination,
                          const std::vector<std::string>& directories,
                          const std::vector<AssembledFile>& files,
                          const std::function<void(std::size_t index, const ByteSink& sink)>& fill,
                          const std::atomic<bool>& cancel);

}  // namespace zeltar
