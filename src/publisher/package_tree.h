#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace zeltar::publisher {

// What unpacking a package ZIP leaves on a Windows disk: each file once
// (a later entry of a name replaces an earlier one; letter case aside, the
// first spelling stays), and the folders that are entries themselves.
struct PackageFile {
  std::string name;  // "/"-separated
  std::uint64_t size = 0;
  std::string sha256;
};
// Folder spellings by windows_name_key, the first spelling kept.
using FolderNames = std::map<std::string, std::string>;
struct PackageTree {
  std::map<std::string, PackageFile> files;  // by windows_name_key
  FolderNames directories;                   // entries, and folders of files
};

// Adds the folders that the "/"-separated `name` lies in.
void add_parent_folders(const std::string& name, FolderNames& folders);

using ReadPiece = std::function<std::size_t(unsigned char* buffer, std::size_t capacity)>;

// Reads an archive that check_package_archive accepted. `each_file`, when
// given, may read the bytes of each file entry in order through the reader it
// receives; whatever it leaves is read and hashed anyway.
PackageTree read_package_tree(
    const std::filesystem::path& archive,
    const std::function<void(const std::string& name, const ReadPiece& read)>& each_file = {});

}  // namespace zeltar::publisher
