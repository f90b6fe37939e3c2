#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace zeltar {

// Writes "package-receipt.json" into `package_root`: the version, the
// archive's SHA-256 and the digest of every regular file (`files`).
void write_package_receipt(const std::filesystem::path& package_root, const std::string& version,
                           const std::string& archive_hash, const nlohmann::json& files);

// True only when `directory` holds an intact package of exactly this version
// and archive. Never throws: anything unexpected means "not reusable".
bool package_receipt_matches(const std::filesystem::path& directory, const std::string& version,
                             const std::string& archive_hash) noexcept;

// True when the receipt in `directory` is read back as package_receipt_matches
// reads it and lists exactly `files`: the digests just taken of the package,
// so a later run's check holds without hashing every file a second time.
// Never throws.
bool package_receipt_records(const std::filesystem::path& directory, const std::string& version,
                             const std::string& archive_hash, const nlohmann::json& files) noexcept;

}  // namespace zeltar
