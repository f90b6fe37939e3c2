#include "files/install_path.h"

#include <windows.h>

#include "base/failure.h"
#include "files/file_system.h"
#include "files/install_path_rules.h"
#include "files/windows_names.h"
#include "files/windows_paths.h"
#include "trust/encodings.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

// Letter case as every Windows volume folds it: a fold that some volume does
// not make could take a sibling for the directory itself.
std::wstring folded(const std::wstring& text) {
  return windows_folded_text(text, NameFold::common);
}

fs::path checked_relative_path(const std::string& relative) {
  check_install_path_name(relative);
  return fs::path(to_wide(relative));
}

// Whether something is at `path` (a link included): what is there is
// resolved through the file system.
bool something_at(const fs::path& path) {
  return ::GetFileAttributesW(extended_length_path(path).c_str()) != INVALID_FILE_ATTRIBUTES ||
         !is_not_found_error(::GetLastError());
}

}  // namespace

InstallPathGate::InstallPathGate(const fs::path& directory)
    : base_(weakly_canonical_path(absolute_path(directory))),
      base_prefix_(folded(base_.native())) {
  if (!base_prefix_.ends_with(L'\\')) base_prefix_ += L'\\';
}

fs::path InstallPathGate::resolve(const std::string& relative) const {
  return contain(checked_relative_path(relative));
}

fs::path InstallPathGate::admit_resolved(const std::string& relative, fs::path resolved) const {
  checked_relative_path(relative);
  return inside_or_refuse(std::move(resolved));
}

OpenedFile InstallPathGate::open_file(const std::string& relative) const {
  OpenedFile file = open_file_for_reading(base_ / checked_relative_path(relative));
  file.final_path = inside_or_refuse(std::move(file.final_path));
  return file;
}

fs::path InstallPathGate::contain(const fs::path& relative) const {
  return inside_or_refuse(weakly_canonical_path(base_ / relative));
}

fs::path InstallPathGate::inside_or_refuse(fs::path resolved) const {
  if (!folded(resolved.native()).starts_with(base_prefix_)) {
    throw Failure("Installation path escapes its directory");
  }
  return resolved;
}

fs::path TreeWriterGate::resolve(const std::string& relative) {
  const fs::path path = checked_relative_path(relative);
  // Whatever is there, a link included, is followed as InstallPathGate does.
  if (something_at(gate_.base_ / path)) return gate_.contain(path);
  return gate_.inside_or_refuse(resolved_folder(path.parent_path()) / path.filename());
}

const fs::path& TreeWriterGate::resolved_folder(const fs::path& folder) {
  if (folder.empty()) return gate_.base_;
  if (const auto known = resolved_folders_.find(folder); known != resolved_folders_.end()) {
    return known->second;
  }
  // A folder not there yet joins its own folder's resolved form, as a name
  // does: a tree of new folders costs one look each, not a resolution.
  fs::path resolved = something_at(gate_.base_ / folder)
                          ? gate_.contain(folder)
                          : gate_.inside_or_refuse(resolved_folder(folder.parent_path()) /
                                                   folder.filename());
  return resolved_folders_.emplace(folder, std::move(resolved)).first->second;
}

fs::path resolve_install_path(const fs::path& directory, const std::string& relative) {
  // The name's own checks come before the directory is looked at.
  const fs::path path = checked_relative_path(relative);
  return InstallPathGate(directory).contain(path);
}

}  // namespace zeltar
