#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files/written_tree.h"
#include "package/content_manifest.h"

namespace zeltar {

// What an installed version keeps beside its receipt, in the content record
// (content_record_name): for each file the stamp it was left with when it
// was written with the receipt's digest and, when the run that installed it
// had the release's content manifest and the files are the ones it
// describes, the chunks it is made of. A later update plans from it without
// reading: a file that still has its recorded stamp holds the receipt's
// bytes (it may be linked into the new version, and its chunks lie where the
// record says); any other file is read, as the files of a version without a
// record are.
//
//   {"schema": 1, "version", "hash",
//    "files": {name: {"sha256", "size", "written",
//                     "chunks": [{"hash", "size"}, ...]}}}    chunks when known
//
// "written" is the last-write time in 100-ns units, as the stamp keeps it.
struct RecordedFile {
  std::string sha256;
  FileStamp stamp;
  std::vector<ManifestChunk> chunks;  // in order, stored sizes unknown (0); empty when unknown
};
using ContentRecord = std::map<std::string, RecordedFile>;

// The record of files just verified (as the receipt names them), with the
// chunk lists of `manifest` when it describes exactly these files: the same
// names, sizes and digests, and no others.
ContentRecord make_content_record(const std::map<std::string, WrittenTree::File>& files,
                                  const ContentManifest* manifest);

std::string content_record_text(const std::string& version, const std::string& archive_hash,
                                const ContentRecord& record);
// The record a text holds when it is one of this version and archive; none
// for anything else. A file's chunks that do not add up to its size are left
// out. Names are not checked here: they pass the gate when they are used.
std::optional<ContentRecord> read_content_record_text(const std::string& text,
                                                      const std::string& version,
                                                      const std::string& archive_hash) noexcept;

// Writes the record into a package root beside its receipt.
void write_content_record(const std::filesystem::path& package_root, const std::string& version,
                          const std::string& archive_hash, const ContentRecord& record);
// The record in an installed version's directory, as read_content_record_text
// reads it; none when there is none. Never raises.
std::optional<ContentRecord> read_content_record(const std::filesystem::path& directory,
                                                 const std::string& version,
                                                 const std::string& archive_hash) noexcept;

}  // namespace zeltar
