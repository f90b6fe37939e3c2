#include "package/package_receipt.h"

#include <optional>
#include <string_view>

#include "files/file_helpers.h"
#include "files/file_system.h"
#include "files/install_path.h"
#include "package/installation_layout.h"
#include "trust/hash.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

// The temporary names packages are refused for must be the ones the atomic
// write really uses, for the receipt and for the content record beside it.
constexpr bool is_atomic_writes_temporary(std::string_view name, std::string_view temporary) {
  const std::string_view suffix = atomic_write_suffix;
  return temporary.size() == name.size() + suffix.size() && temporary.starts_with(name) &&
         temporary.ends_with(suffix);
}
static_assert(is_atomic_writes_temporary(package_receipt_name, package_receipt_temporary_name));
static_assert(is_atomic_writes_temporary(content_record_name, content_record_temporary_name));

// The files the receipt in `directory` lists, when it can be read back and
// names this version, this archive and every file a reuse needs.
std::optional<nlohmann::json> recognised_receipt_files(const InstallPathGate& gate,
                                                       const std::string& version,
                                                       const std::string& archive_hash) {
  nlohmann::json receipt = nlohmann::json::parse(
      read_file(gate.resolve(package_receipt_name), package_receipt_size_limit));
  if (receipt.at("version") != version) return std::nullopt;
  if (!receipt.contains("hash") || receipt.at("hash") != archive_hash) return std::nullopt;
  nlohmann::json& files = receipt.at("files");
  if (!files.is_object()) return std::nullopt;
  for (const char* name : files_required_to_reuse) {
    if (!files.contains(name)) return std::nullopt;
  }
  for (const auto& [name, digest] : files.items()) {
    if (!digest.is_string()) return std::nullopt;
  }
  return std::move(files);
}

bool receipt_matches(const fs::path& directory, const std::string& version,
                     const std::string& archive_hash) {
  const InstallPathGate gate(directory);
  const std::optional<nlohmann::json> files = recognised_receipt_files(gate, version, archive_hash);
  if (!files) return false;
  FileHasher hasher("sha256");
  for (const auto& [name, digest] : files->items()) {
    // A missing file, a folder or a way out throws: not reusable.
    const OpenedFile file = gate.open_file(name);
    if (hasher.digest_open_file(file.handle.get()) != digest.get<std::string>()) return false;
  }
  return true;
}

}  // namespace

void write_package_receipt(const fs::path& package_root, const std::string& version,
                           const std::string& archive_hash, const nlohmann::json& files) {
  write_file_atomically(package_receipt_path(package_root),
                        package_receipt_text(version, archive_hash, files));
}

bool package_receipt_matches(const fs::path& directory, const std::string& version,
                             const std::string& archive_hash) noexcept {
  try {
    return receipt_matches(directory, version, archive_hash);
  } catch (...) {
    return false;
  }
}

bool package_receipt_records(const fs::path& directory, const std::string& version,
                             const std::string& archive_hash, const nlohmann::json& files) noexcept {
  try {
    const std::optional<nlohmann::json> listed =
        recognised_receipt_files(InstallPathGate(directory), version, archive_hash);
    return listed && *listed == files;
  } catch (...) {
    return false;
  }
}

}  // namespace zeltar
