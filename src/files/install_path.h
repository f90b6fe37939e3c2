#pragma once

#include <filesystem>
#include <string>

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
  // The directory's canonical form.
  const std::filesystem::path& directory() const noexcept { return base_; }

 private:
  friend std::filesystem::path resolve_install_path(const std::filesystem::path&,
                                                    const std::string&);
  std::filesystem::path contain(const std::filesystem::path& relative) const;
  std::filesystem::path inside_or_refuse(std::filesystem::path resolved) const;

  std::filesystem::path base_;
  std::wstring base_prefix_;  // lower-cased, ending in a separator
};

}  // namespace zeltar
