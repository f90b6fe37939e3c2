#pragma once

#include <filesystem>
#include <string>

#include "package/package_rules.h"

namespace zeltar {

// Where each part of an installation lives. Every path is formed through
// resolve_install_path, never by plain concatenation:
//
//   installation.json               the installation record
//   distribution-state.json         the highest distribution document sequence accepted
//   cache/<sha256>.zip              downloaded launcher packages
//   cache/<sha256>.json.deflate     a content manifest, while its version is installed
//   cache/chunks/<sha256>           verified content chunks, until their version is installed
//   versions/<version>-<12 hex>     an installed package
//   versions/<that name>-<12 hex>   the same, when the plain name is taken
//   versions/.staging-<24 hex>      a package while it is extracted and checked
//
// and inside every package the receipt, package_receipt_name.
//
// The receipt's names, files_required_to_install, launcher_executable_name
// and the manifest's name are in package_rules.h, which the publisher's tool
// compiles too.
// What a receipt must list before an installed version is reused: four of
// the six above. Every file a receipt lists is hashed on reuse all the same.
inline constexpr const char* files_required_to_reuse[] = {
    launcher_executable_name, "bootstrap.jar", "ui/index.html", release_manifest_name};

class InstallationLayout {
 public:
  // `directory` is the installation directory, as the installer uses it:
  // absolute and weakly canonical.
  explicit InstallationLayout(std::filesystem::path directory) : directory_(std::move(directory)) {}

  const std::filesystem::path& directory() const noexcept { return directory_; }
  std::filesystem::path record() const;
  std::filesystem::path distribution_state() const;
  std::filesystem::path cache() const;
  std::filesystem::path cached_package(const std::string& archive_hash) const;
  std::filesystem::path cached_content_manifest(const std::string& manifest_hash) const;
  std::filesystem::path chunk_cache() const;
  std::filesystem::path cached_chunk(const std::string& chunk_hash) const;
  std::filesystem::path versions() const;

  // The plain name of a version's directory: version-<first 12 hash digits>.
  std::filesystem::path version_directory(const std::string& version,
                                          const std::string& archive_hash) const;
  // The plain name with a random suffix, for when the plain name is taken.
  std::filesystem::path fresh_version_directory(const std::string& version,
                                                const std::string& archive_hash) const;
  // A new random ".staging-" name in "versions".
  std::filesystem::path fresh_staging_directory() const;

 private:
  std::filesystem::path directory_;
};

// Whether a final name has the form staging directories are given.
bool is_staging_directory_name(const std::filesystem::path& name);

std::filesystem::path package_receipt_path(const std::filesystem::path& package_root);

}  // namespace zeltar
