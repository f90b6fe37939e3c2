#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "files/file_system.h"

namespace zeltar {

// The one gate through which a relative UTF-8 name becomes a path below
// `directory`. Returns the canonical path; refuses anything that could leave
// the directory, name a device or be read differently by Windows.
std::filesystem::path resolve_install_path(const std::filesystem::path& directory,
                                           const std::string& relative);

// The same gate for many names below one directory: the directory is made
// absolute and canonical once, and every name is still checked and resolved
// through the file system by itself.
class InstallPathGate {
 public:
  explicit InstallPathGate(const std::filesystem::path& directory);

  std::filesystem::path resolve(const std::string& relative) const;
  // The same rules for a caller that has already resolved `relative` below
  // this directory through the file system: the name is checked and the
  // resolved form must lie inside, without asking the file system again.
  std::filesystem::path admit_resolved(const std::string& relative,
                                       std::filesystem::path resolved) const;
  // The file `relative` names, opened for reading: the name is checked, and
  // what the open reached, through every link, must lie inside. One open
  // serves both the check and the reading of the bytes.
  OpenedFile open_file(const std::string& relative) const;
  // The directory's canonical form.
  const std::filesystem::path& directory() const noexcept { return base_; }

 private:
  friend std::filesystem::path resolve_install_path(const std::filesystem::path&,
                                                    const std::string&);
  friend class TreeWriterGate;
  std::filesystem::path contain(const std::filesystem::path& relative) const;
  std::filesystem::path inside_or_refuse(std::filesystem::path resolved) const;

  std::filesystem::path base_;
  std::wstring base_prefix_;  // in the common fold, ending in a separator
};

// The gate for a writer that makes the folders below the directory itself,
// as an extraction into its own staging directory does. A name that is not
// there yet joins its folder's resolved form, and so does a folder not there
// yet; each folder that is there is resolved through the file system once,
// when first needed; a name that is there already is resolved by itself.
// Every name passes the same rules and must stay inside, as with
// InstallPathGate::resolve.
class TreeWriterGate {
 public:
  explicit TreeWriterGate(const std::filesystem::path& directory) : gate_(directory) {}

  std::filesystem::path resolve(const std::string& relative);

 private:
  const std::filesystem::path& resolved_folder(const std::filesystem::path& folder);

  InstallPathGate gate_;
  std::map<std::filesystem::path, std::filesystem::path> resolved_folders_;
};

}  // namespace zeltar
