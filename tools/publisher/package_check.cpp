#include "publisher/package_check.h"

#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "base/failure.h"
#include "base/unique_any.h"
#include "files/archive_entry_rules.h"
#include "files/install_path_rules.h"
#include "package/launcher_entry.h"
#include "package/package_rules.h"
#include "publisher/publish_error.h"

namespace fs = std::filesystem;

namespace zeltar::publisher {
namespace {

constexpr std::size_t buffer_size = 256 * 1024;
constexpr unsigned long method_stored = 0;
constexpr unsigned long method_deflate = 8;
constexpr unsigned long flag_encrypted = 0x1;
constexpr unsigned long dos_directory_attribute = 0x10;

inline void close_archive(unzFile archive) noexcept { unzClose(archive); }
using unique_archive = unique_any<unzFile, &close_archive>;
inline void close_entry(unzFile archive) noexcept { unzCloseCurrentFile(archive); }
using unique_archive_entry = unique_any<unzFile, &close_entry>;
inline void end_inflate(z_stream* stream) noexcept { inflateEnd(stream); }
using unique_inflate = unique_any<z_stream*, &end_inflate>;

[[noreturn]] void refuse_entry(const std::string& name, const std::string& problem) {
  throw PublishError("package entry \"" + name + "\": " + problem);
}

// Reads an entry's data the way the setup unpacks it: stored or deflated
// only, never more than declared, then length and CRC-32 compared. Keeps the
// first `keep` bytes.
bool read_entry_data(unzFile archive, const unz_file_info64& info, std::size_t keep,
                     std::string& kept) {
  if ((info.flag & flag_encrypted) != 0) return false;
  if (info.compression_method != method_stored && info.compression_method != method_deflate) {
    return false;
  }
  if (unzOpenCurrentFile2(archive, nullptr, nullptr, 1) != UNZ_OK) return false;
  unique_archive_entry open_entry(archive);
  std::vector<unsigned char> input(buffer_size), output(buffer_size);
  std::uint64_t written = 0;
  unsigned long crc = crc32(0, nullptr, 0);
  const auto append = [&](const unsigned char* data, std::size_t size) {
    if (size > info.uncompressed_size - written) return false;
    crc = crc32(crc, data, static_cast<uInt>(size));
    if (kept.size() < keep) {
      kept.append(reinterpret_cast<const char*>(data), std::min(size, keep - kept.size()));
    }
    written += size;
    return true;
  };
  if (info.compression_method == method_stored) {
    for (;;) {
      const int read = unzReadCurrentFile(archive, input.data(), static_cast<unsigned>(input.size()));
      if (read < 0) return false;
      if (read == 0) break;
      if (!append(input.data(), static_cast<std::size_t>(read))) return false;
    }
  } else {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    unique_inflate inflating(&stream);
    for (bool ended = false; !ended;) {
      if (stream.avail_in == 0) {
        const int read =
            unzReadCurrentFile(archive, input.data(), static_cast<unsigned>(input.size()));
        if (read <= 0) return false;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(read);
      }
      // Drain everything inflate can give from this input before reading more.
      do {
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return false;
        if (!append(output.data(), output.size() - stream.avail_out)) return false;
        if (status == Z_STREAM_END) ended = true;
        if (status == Z_BUF_ERROR) break;
      } while (!ended && stream.avail_out == 0);
    }
  }
  return written == info.uncompressed_size && crc == info.crc &&
         unzCloseCurrentFile(open_entry.release()) == UNZ_OK;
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

  unique_archive archive(unzOpen64(archive_path.c_str()));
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

  ExtractionBudget budget;
  // What unpacking leaves behind: a later entry of one name replaces an earlier.
  std::map<std::string, bool> is_file;
  std::optional<std::string> manifest;
  for (std::uint64_t index = 0; index < global.number_entry; ++index) {
    if (index > 0 && unzGoToNextFile(archive.get()) != UNZ_OK) {
      throw PublishError("the package cannot be read: Cannot inspect archive");
    }
    unz_file_info64 info{};
    char raw_name[max_archive_name_bytes + 2] = {};
    if (unzGetCurrentFileInfo64(archive.get(), &info, raw_name, sizeof raw_name, nullptr, 0,
                                nullptr, 0) != UNZ_OK) {
      throw PublishError("the package cannot be read: Cannot inspect archive");
    }
    std::string name(raw_name, strnlen(raw_name, sizeof raw_name));
    const bool is_directory =
        (!name.empty() && name.back() == '/') || (info.external_fa & dos_directory_attribute) != 0;
    try {
      name = archive_entry_relative_name(name, is_directory);
      check_install_path_name(name);
      check_package_entry_name(name);
      if (is_archive_symbolic_link(static_cast<std::uint32_t>(info.external_fa))) {
        throw Failure("Archive symlinks are forbidden");
      }
      budget.add(info.uncompressed_size);
    } catch (const Failure& failure) {
      refuse_entry(name, failure.what());
    }
    if (is_directory) {
      is_file[name] = false;
      continue;
    }
    std::string kept;
    const bool is_manifest = name == release_manifest_name;
    if (!read_entry_data(archive.get(), info, is_manifest ? release_manifest_size_limit + 1 : 0,
                         kept)) {
      refuse_entry(name, "damaged, encrypted or compressed with another method than deflate: "
                         "Archive extraction failed");
    }
    is_file[name] = true;
    if (is_manifest) manifest = kept;
  }

  if (const char* missing = missing_required_file([&](const std::string& name) {
        const auto found = is_file.find(name);
        return found != is_file.end() && found->second;
      })) {
    throw PublishError(std::string("\"") + missing +
                       "\" is missing from the package: Launcher package is incomplete");
  }
  // The setup writes a receipt naming every file and reads it back before it
  // installs; digests and the archive's hash are 64 digits whatever they are.
  nlohmann::json receipt_files = nlohmann::json::object();
  for (const auto& [name, file] : is_file) {
    if (file) receipt_files[name] = std::string(64, '0');
  }
  const std::size_t receipt_size =
      package_receipt_text(version, std::string(64, '0'), receipt_files).size();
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
