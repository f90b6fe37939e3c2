#include "publisher/package_check.h"

#include <unzip.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "base/failure.h"
#include "files/archive_entry_rules.h"
#include "files/install_path_rules.h"
#include "files/unpacked_tree.h"
#include "files/zip_reading.h"
#include "package/launcher_entry.h"
#include "package/package_rules.h"
#include "publisher/publish_error.h"
#include "trust/lower_hex.h"

namespace fs = std::filesystem;

namespace zeltar::publisher {
namespace {

[[noreturn]] void refuse_entry(const std::string& name, const std::string& problem) {
  throw PublishError("package entry \"" + name + "\": " + problem);
}

std::string setup_message(const std::exception& error) { return error.what(); }

}  // namespace

void check_package_archive(const fs::path& archive_path, const std::string& version) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(archive_path, error);
  if (error) throw PublishError("cannot read " + archive_path.string() + ": " + error.message());
  if (size > max_package_size) {
    throw PublishError("the package is " + std::to_string(size) + " bytes, more than the " +
                       std::to_string(max_package_size) + " bytes the setup accepts");
  }
  if (size == 0) throw PublishError("the package is empty: Invalid ZIP archive");

  // Read through the same strict access as the setup's extraction: a record
  // cut off by the end of the file is an error, not zeros.
  zlib_filefunc64_def platform{};
  fill_fopen64_filefunc(&platform);
  StrictFileAccess access(platform);
  zlib_filefunc64_def functions = access.functions();
  unique_archive archive(unzOpen2_64(archive_path.c_str(), &functions));
  if (!archive) throw PublishError("the package is not a ZIP archive: Invalid ZIP archive");
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK) {
    throw PublishError("the package is not a ZIP archive: Invalid ZIP archive");
  }
  try {
    check_archive_entry_count(global.number_entry);
  } catch (const Failure& failure) {
    throw PublishError("the package has " + std::to_string(global.number_entry) +
                       " entries: " + failure.what());
  }

  EntryBuffers buffers;
  ExtractionBudget budget;
  // What unpacking leaves behind, as Windows names it: the last entry for a
  // file wins, as it does on disk.
  UnpackedTree unpacked;
  std::map<std::string, std::string> file_spellings;  // by key: the receipt names each file once
  const std::string manifest_key = windows_name_key(release_manifest_name);
  std::optional<std::string> manifest;
  for (std::uint64_t index = 0; index < global.number_entry; ++index) {
    if (index > 0 && unzGoToNextFile(archive.get()) != UNZ_OK) {
      throw PublishError("the package cannot be read: Cannot inspect archive");
    }
    ArchiveEntry entry;
    try {
      entry = read_archive_entry(archive.get());
    } catch (const Failure& failure) {
      throw PublishError(std::string("the package cannot be read: ") + failure.what());
    }
    std::string key;
    try {
      entry.name = archive_entry_relative_name(entry.name, entry.is_directory);
      check_install_path_name(entry.name);
      check_package_entry_name(entry.name);
      if (is_archive_symbolic_link(static_cast<std::uint32_t>(entry.external_attributes))) {
        throw Failure("Archive symlinks are forbidden");
      }
      budget.add(entry.declared_size);
      key = unpacked.add(entry.name, entry.is_directory);
    } catch (const Failure& failure) {
      refuse_entry(entry.name, failure.what());
    }
    if (entry.is_directory) continue;
    file_spellings[key] = unpacked.find(entry.name)->spelling;
    const bool is_manifest = key == manifest_key;
    std::string kept;
    const auto keep = [&](const unsigned char* data, std::size_t size) {
      if (is_manifest && kept.size() <= release_manifest_size_limit) {
        kept.append(reinterpret_cast<const char*>(data),
                    std::min(size, release_manifest_size_limit + 1 - kept.size()));
      }
      return true;
    };
    if (!read_entry_data(archive.get(), entry, buffers, keep)) {
      refuse_entry(entry.name, "damaged, encrypted or compressed with another method than "
                               "deflate: Archive extraction failed");
    }
    if (is_manifest) manifest = kept;
  }

  if (const char* missing = missing_required_file([&](const std::string& name) {
        const UnpackedTree::Item* found = unpacked.find(name);
        return found != nullptr && found->kind == UnpackedTree::Kind::file &&
               found->spelling == name;
      })) {
    throw PublishError(std::string("\"") + missing +
                       "\" is missing from the package: Launcher package is incomplete");
  }
  // The setup writes a receipt naming every file and reads it back before it
  // installs; digests and the archive's hash are as long whatever they are.
  const std::string any_digest(sha256_text_length, '0');
  nlohmann::json receipt_files = nlohmann::json::object();
  for (const auto& [key, spelling] : file_spellings) receipt_files[spelling] = any_digest;
  const std::size_t receipt_size = package_receipt_text(version, any_digest, receipt_files).size();
  if (receipt_size > package_receipt_size_limit) {
    throw PublishError("the package's receipt would be " + std::to_string(receipt_size) +
                       " bytes, more than the " + std::to_string(package_receipt_size_limit) +
                       " bytes the setup reads back: Launcher package is incomplete");
  }
  if (manifest->size() > release_manifest_size_limit) {
    throw PublishError(std::string(release_manifest_name) + " is larger than " +
                       std::to_string(release_manifest_size_limit) +
                       " bytes: File exceeds the size limit");
  }
  try {
    check_release_manifest(*manifest, version);
  } catch (const Failure& failure) {
    throw PublishError(std::string(release_manifest_name) + " does not name version " + version +
                       " with \"schema\": 1: " + failure.what());
  } catch (const nlohmann::json::exception& failure) {
    throw PublishError(std::string(release_manifest_name) + " is not a valid manifest: " +
                       setup_message(failure));
  }
}

std::vector<ZipEntry> package_folder_entries(const fs::path& folder, const std::string& version) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder, error))) {
    throw PublishError(folder.string() + " is not a directory");
  }
  std::vector<ZipEntry> entries;
  std::set<fs::path> directories_with_content;
  std::vector<std::pair<std::string, fs::path>> directories;
  ExtractionBudget budget;
  bool has_manifest = false;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    const std::string name = path.lexically_relative(folder).generic_string();
    const fs::file_status status = it->symlink_status();
    directories_with_content.insert(path.parent_path());
    if (fs::is_symlink(status)) {
      refuse_entry(name, "a link; the setup refuses links in a package (Archive symlinks are "
                         "forbidden)");
    }
    if (fs::is_directory(status)) {
      directories.emplace_back(name + "/", path);
      continue;
    }
    if (!fs::is_regular_file(status)) refuse_entry(name, "neither a file nor a directory");
    try {
      budget.add(fs::file_size(path));
    } catch (const Failure& failure) {
      refuse_entry(name, failure.what());
    }
    if (name == release_manifest_name) has_manifest = true;
    entries.push_back({name, path, {}, false});
  }
  for (const auto& [name, path] : directories) {
    if (!directories_with_content.count(path)) entries.push_back({name, {}, {}, true});
  }
  if (!has_manifest) {
    const nlohmann::json manifest = {{"schema", 1}, {"version", version}};
    entries.push_back({release_manifest_name, {}, manifest.dump() + "\n", false});
  }
  try {
    check_archive_entry_count(entries.size());
  } catch (const Failure& failure) {
    throw PublishError(folder.string() + " holds " + std::to_string(entries.size()) +
                       " entries: " + failure.what());
  }
  std::sort(entries.begin(), entries.end(),
            [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace zeltar::publisher
