#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "publisher/zip_writer.h"

namespace zeltar::publisher {

// Checks a package archive as the setup will treat it, before anyone
// downloads it: the size limit; every entry's name, link mark, declared size
// and data (method, CRC, length) by the setup's own archive and path rules;
// the required files; the release manifest's schema and `version`. Raises a
// PublishError naming the first problem.
void check_package_archive(const std::filesystem::path& archive, const std::string& version);

// The entries of a launcher build folder, sorted by name, ready for
// write_zip: files, and empty directories as "name/" entries. Refuses links
// and anything that is neither a file nor a directory, and stops early when
// the entry count or the unpacked size is already beyond what the setup
// extracts. When the folder has no "launcher-release.json", one naming
// `version` is added; one that is there is checked when the archive is.
std::vector<ZipEntry> package_folder_entries(const std::filesystem::path& folder,
                                             const std::string& version);

}  // namespace zeltar::publisher
