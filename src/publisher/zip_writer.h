#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zeltar::publisher {

// One entry of an archive to write: a file's bytes come from `source` (or from
// `bytes` when `source` is empty); a directory entry's name ends with "/".
struct ZipEntry {
  std::string name;
  std::filesystem::path source;
  std::string bytes;
  bool is_directory = false;
};

// Writes the entries, in the order given, as a ZIP archive that depends on
// nothing but their names and contents: fixed times (1980-01-01 00:00), fixed
// modes, no extra fields, deflate at level 9. Stops with a PublishError as
// soon as the archive would grow past `size_limit` bytes.
void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries,
               std::uint64_t size_limit);

}  // namespace zeltar::publisher
