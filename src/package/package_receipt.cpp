#include "package/package_receipt.h"

#include "files/file_helpers.h"
#include "files/file_system.h"
#include "files/install_path.h"
#include "trust/hash.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr char receipt_name[] = "package-receipt.json";
constexpr std::uint64_t receipt_size_limit = 1048576;
constexpr const char* required_files[] = {"ZELTAR Launcher.exe", "bootstrap.jar", "ui/index.html",
                                          "launcher-release.json"};

bool receipt_matches(const fs::path& directory, const std::string& version,
                     const std::string& archive_hash) {
  const nlohmann::json receipt = nlohmann::json::parse(
      read_file(resolve_install_path(directory, receipt_name), receipt_size_limit));
  if (receipt.at("version") != version) return false;
  if (!receipt.contains("hash") || receipt.at("hash") != archive_hash) return false;
  const nlohmann::json& files = receipt.at("files");
  if (!files.is_object()) return false;
  for (const char* name : required_files) {
    if (!files.contains(name)) return false;
  }
  for (const auto& [name, digest] : files.items()) {
    const fs::path file = resolve_install_path(directory, name);
    if (file_kind(file) != FileKind::file) return false;
    if (!digest.is_string()) return false;
    if (file_digest(file, "sha256") != digest.get<std::string>()) return false;
  }
  return true;
}

}  // namespace

void write_package_receipt(const fs::path& package_root, const std::string& version,
                           const std::string& archive_hash, const nlohmann::json& files) {
  const nlohmann::json receipt = {{"version", version}, {"hash", archive_hash}, {"files", files}};
  write_file_atomically(resolve_install_path(package_root, receipt_name), receipt.dump());
}

bool package_receipt_matches(const fs::path& directory, const std::string& version,
                             const std::string& archive_hash) noexcept {
  try {
    return receipt_matches(directory, version, archive_hash);
  } catch (...) {
    return false;
  }
}

}  // namespace zeltar
