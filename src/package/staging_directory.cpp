#include "package/staging_directory.h"

#include <string>

#include "files/file_system.h"
#include "files/install_path.h"
#include "trust/encodings.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr std::wstring_view staging_prefix = L".staging-";

bool is_removable_staging_directory(const fs::path& path, const fs::path& root) {
  if (path.parent_path() != root) return false;
  const std::wstring name = path.filename().native();
  if (name.size() < staging_prefix.size() || name.compare(0, staging_prefix.size(), staging_prefix) != 0) {
    return false;
  }
  return resolve_install_path(root, path_to_utf8(path.filename())) == path;
}

}  // namespace

StagingDirectory::~StagingDirectory() {
  if (committed) return;
  try {
    if (!is_removable_staging_directory(path, root)) return;
    // Links inside (a package that verification refused for holding one)
    // are removed, never followed.
    remove_tree(path);
  } catch (...) {
    // Clean-up must never end the run; a directory left behind is harmless.
  }
}

}  // namespace zeltar
