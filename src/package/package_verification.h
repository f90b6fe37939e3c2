#pragma once

#include <filesystem>
#include <string>

namespace zeltar {

// Checks an extracted package against the signed version (required files
// by their exact names, release manifest, no links, neither of the receipt's
// names) and writes its receipt, which must then be recognised as the
// receipt of this very version and archive.
void verify_launcher_package(const std::filesystem::path& package_root,
                             const std::string& version, const std::string& archive_hash);

}  // namespace zeltar
