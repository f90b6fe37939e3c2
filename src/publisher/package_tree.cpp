#include "publisher/package_tree.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/failure.h"
#include "base/unique_any.h"
#include "files/archive_entry_rules.h"
#include "files/windows_names.h"
#include "publisher/publish_error.h"
#include "publisher/sha256.h"

namespace zeltar::publisher {
namespace {

inline void close_archive(unzFile archive) noexcept { unzClose(archive); }
using unique_archive = unique_any<unzFile, &close_archive>;
inline void close_entry(unzFile archive) noexcept { unzCloseCurrentFile(archive); }
using unique_archive_entry = unique_any<unzFile, &close_entry>;
constexpr unsigned long dos_directory_attribute = 0x10;

// One spelling: "/" between non-empty components, as the path rules split.
std::string normal_name(const std::string& name) {
  std::string result, component;
  for (char c : name + "/") {
    if (c == '/' || c == '\\') {
      if (!component.empty()) result += (result.empty() ? "" : "/") + component;
      component.clear();
    } else {
      component.push_back(c);
    }
  }
  return result;
}

}  // namespace

void add_parent_folders(const std::string& name, FolderNames& folders) {
  for (const std::string_view parent : parent_folders(name)) {
    folders.emplace(windows_name_key(parent), parent);
  }
}

PackageTree read_package_tree(
    const std::filesystem::path& archive_path,
    const std::function<void(const std::string&, const ReadPiece&)>& each_file) {
  unique_archive archive(unzOpen64(archive_path.c_str()));
  unz_global_info64 global{};
  if (!archive || unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK) {
    throw PublishError("the package is not a ZIP archive: Invalid ZIP archive");
  }
  PackageTree tree;
  std::vector<unsigned char> rest(256 * 1024);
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
    const std::string entry(raw_name, strnlen(raw_name, sizeof raw_name));
    const bool is_directory = (!entry.empty() && entry.back() == '/') ||
                              (info.external_fa & dos_directory_attribute) != 0;
    const std::string name = normal_name(entry);
    add_parent_folders(name, tree.directories);
    if (is_directory) {
      tree.directories.emplace(windows_name_key(name), name);
      continue;
    }
    if (unzOpenCurrentFile(archive.get()) != UNZ_OK) {
      throw PublishError("package entry \"" + name + "\" cannot be read");
    }
    unique_archive_entry open_entry(archive.get());
    Sha256 hash;
    std::uint64_t size = 0;
    bool failed = false;
    const ReadPiece read = [&](unsigned char* buffer, std::size_t capacity) -> std::size_t {
      const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(capacity, 1u << 30));
      const int got = unzReadCurrentFile(archive.get(), buffer, piece);
      if (got < 0) {
        failed = true;
        return 0;
      }
      hash.update(buffer, static_cast<std::size_t>(got));
      size += static_cast<std::size_t>(got);
      return static_cast<std::size_t>(got);
    };
    if (each_file) each_file(name, read);
    while (read(rest.data(), rest.size()) > 0) {
    }
    // Closing checks the CRC-32 of everything read.
    if (failed || unzCloseCurrentFile(open_entry.release()) != UNZ_OK) {
      throw PublishError("package entry \"" + name + "\" is damaged: Archive extraction failed");
    }
    PackageFile file{name, size, hash.hex()};
    const auto [found, added] = tree.files.emplace(windows_name_key(name), file);
    if (!added) found->second = {found->second.name, size, file.sha256};
  }
  return tree;
}

}  // namespace zeltar::publisher
