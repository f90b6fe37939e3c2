#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "files/written_tree.h"

namespace zeltar {

// Checks an extracted package against the signed version (required files
// by their exact names, release manifest, no links, neither of the receipt's
// names) and writes its receipt, which must then be recognised as the
// receipt of this very version and archive. The files are `written`: the
// receipt records the digests taken as they were written, and the files on
// disk are checked against it without reading them again: each must be one
// it lists, still as it was left (a file changed, added, replaced or
// removed since: "Launcher files changed on disk during installation").
// Returns the files as the receipt names them, each with the digest and
// stamp it was written with.
std::map<std::string, WrittenTree::File> verify_launcher_package(
    const std::filesystem::path& package_root, const std::string& version,
    const std::string& archive_hash, WrittenTree written);

// The same for a tree written by someone else: each file is read once, for
// its digest.
void verify_launcher_package(const std::filesystem::path& package_root,
                             const std::string& version, const std::string& archive_hash);

}  // namespace zeltar
