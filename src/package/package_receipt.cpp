#include "package/package_receipt.h"

#include "files/file_helpers.h"
#include "files/file_system.h"
#include "files/install_path.h"
#include "package/installation_layout.h"
#include "trust/hash.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr std::uint64_t receipt_size_limit = 1048576;

bool receipt_matches(const fs::path& directory, const std::string& version,
                     const std::string& archive_hash) {
  const InstallPathGate gate(directory);
  const nlohmann::json receipt =
      nlohmann::json::parse(read_file(gate.resolve(package_receipt_name), receipt_size_limit));
  if (receipt.at("version") != version) return false;
  if (!receipt.contains("hash") || receipt.at("hash") != archive_hash) return false;
  const nlohmann::json& files = receipt.at("files");
  if (!files.is_object()) return false;
  for (const char* name : files_required_to_reuse) {
    if (!files.contains(name)) return false;
  }
  FileHasher hasher("sha256");
  for (const auto& [name, digest] : files.items()) {
    if (!digest.is_string()) return false;
    // A missing file, a folder or a way out throws: not reusable.
    const OpenedFile file = gate.open_file(name);
    if (hasher.digest_open_file(file.handle.get()) != digest.get<std::string>()) return false;
  }
  return true;
}

}  // namespace

void write_package_receipt(const fs::path& package_root, const std::string& version,
                           const std::string& archive_hash, const nlohmann::json& files) {
  const nlohmann::json receipt = {{"version", version}, {"hash", archive_hash}, {"files", files}};
  write_file_atomically(package_receipt_path(package_root), receipt.dump());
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
