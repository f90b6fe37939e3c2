#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/written_tree.h"
#include "package/content_plan.h"
#include "package/installation_layout.h"

namespace zeltar {

// A file of an installed version: its version directory and its name there,
// as the version's receipt lists it.
struct InstalledFile {
  std::filesystem::path directory;
  std::string name;
  std::string sha256;  // as the receipt claims it
  // The stamp it was left with when it was written with that digest, when its
  // version's content record kept it and the file still has it: its bytes are
  // then the receipt's without reading them. None otherwise: it is read when
  // it is used, and judged by the digest of what is read.
  std::optional<FileStamp> unchanged{};
  // Its chunks were placed from its record, without reading it.
  bool chunks_recorded = false;
};

// What the installed versions and the chunk cache hold, for the plan:
// `local`'s file numbers index `files`.
struct InstalledContent {
  std::vector<InstalledFile> files;
  LocalContent local;
};

// Whether any version directory holds a receipt that reads as one (a version
// installed earlier), whatever its files hold now.
bool holds_installed_version(const InstallationLayout& layout);

// The files the receipts of installed versions list, one per SHA-256 (an
// unchanged one before the others, and the version directory `first` before
// the others), the chunks of unchanged files whose records list them, and the
// chunks the cache holds. Reads receipts and content records, lists folders
// and asks for the stamps of recorded files, never file contents: whatever a
// receipt claims of a file that is not unchanged is checked when the bytes
// are read.
InstalledContent find_installed_content(const InstallationLayout& layout,
                                        const std::optional<std::filesystem::path>& first);

// Cuts installed files whose SHA-256 is not in `skip` (files the plan copies
// whole) and whose chunks were not placed from their records into chunks,
// and records where each of `wanted` lies, until all are found. A file that
// cannot be read is passed over.
void find_local_chunks(InstalledContent& content, const std::set<std::string>& skip,
                       std::set<std::string> wanted, const std::atomic<bool>& cancel);

// The same search in the installed files `files` (indices into
// content.files), in that order, for the chunks of `wanted` not found
// before. Every chunk met on the way is recorded, wanted or not, so that a
// later search need not read those files again.
void find_chunks_in(InstalledContent& content, const std::vector<std::size_t>& files,
                    std::set<std::string> wanted, const std::atomic<bool>& cancel);

}  // namespace zeltar
