#include "package/installation_layout.h"

#include <algorithm>
#include <string_view>

#include "files/install_path.h"
#include "package/content_manifest.h"
#include "trust/encodings.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr char record_name[] = "installation.json";
constexpr char distribution_state_name[] = "distribution-state.json";
constexpr char cache_name[] = "cache";
constexpr char versions_name[] = "versions";
constexpr char chunk_cache_name[] = "chunks";
constexpr std::string_view staging_prefix = ".staging-";
constexpr std::size_t staging_random_bytes = 12;
constexpr std::size_t version_suffix_random_bytes = 6;
constexpr std::size_t version_hash_digits = 12;

constexpr bool every_file_required_to_reuse_is_required_to_install() {
  for (std::string_view reuse : files_required_to_reuse) {
    bool found = false;
    for (std::string_view install : files_required_to_install) found = found || reuse == install;
    if (!found) return false;
  }
  return true;
}
static_assert(every_file_required_to_reuse_is_required_to_install());

std::string version_directory_name(const std::string& version, const std::string& archive_hash) {
  return version + "-" + archive_hash.substr(0, version_hash_digits);
}

}  // namespace

fs::path InstallationLayout::record() const { return resolve_install_path(directory_, record_name); }

fs::path InstallationLayout::distribution_state() const {
  return resolve_install_path(directory_, distribution_state_name);
}

fs::path InstallationLayout::cache() const { return resolve_install_path(directory_, cache_name); }

fs::path InstallationLayout::cached_package(const std::string& archive_hash) const {
  return resolve_install_path(directory_, std::string(cache_name) + "/" + archive_hash + ".zip");
}

fs::path InstallationLayout::cached_content_manifest(const std::string& manifest_hash) const {
  return resolve_install_path(directory_,
                              std::string(cache_name) + "/" + manifest_hash +
                                  std::string(content_manifest_suffix));
}

fs::path InstallationLayout::chunk_cache() const {
  return resolve_install_path(directory_, std::string(cache_name) + "/" + chunk_cache_name);
}

fs::path InstallationLayout::cached_chunk(const std::string& chunk_hash) const {
  return resolve_install_path(chunk_cache(), chunk_hash);
}

fs::path InstallationLayout::versions() const {
  return resolve_install_path(directory_, versions_name);
}

fs::path InstallationLayout::version_directory(const std::string& version,
                                               const std::string& archive_hash) const {
  return resolve_install_path(versions(), version_directory_name(version, archive_hash));
}

fs::path InstallationLayout::fresh_version_directory(const std::string& version,
                                                     const std::string& archive_hash) const {
  return resolve_install_path(versions(), version_directory_name(version, archive_hash) + "-" +
                                              to_hex(random_bytes(version_suffix_random_bytes)));
}

fs::path InstallationLayout::fresh_staging_directory() const {
  return resolve_install_path(versions(), std::string(staging_prefix) +
                                              to_hex(random_bytes(staging_random_bytes)));
}

bool is_staging_directory_name(const fs::path& name) {
  const std::wstring& text = name.native();
  return text.size() >= staging_prefix.size() &&
         std::equal(staging_prefix.begin(), staging_prefix.end(), text.begin());
}

fs::path package_receipt_path(const fs::path& package_root) {
  return resolve_install_path(package_root, package_receipt_name);
}

}  // namespace zeltar
