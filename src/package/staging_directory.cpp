#include "package/staging_directory.h"

#include <string>
#include <system_error>
#include <vector>

#include "files/file_system.h"
#include "files/install_path.h"
#include "package/installation_layout.h"
#include "trust/encodings.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

bool is_removable_staging_directory(const fs::path& path, const fs::path& root) {
  if (path.parent_path() != root) return false;
  if (!is_staging_directory_name(path.filename())) return false;
  return resolve_install_path(root, path_to_utf8(path.filename())) == path;
}

}  // namespace

void StagingRemoval::operator()() const noexcept {
  try {
    if (!is_removable_staging_directory(path, root)) return;
    // Links inside (a package that verification refused for holding one)
    // are removed, never followed.
    remove_tree(path);
  } catch (...) {
    // Clean-up must never end the run; a directory left behind is harmless.
  }
}

void remove_stale_staging_directories(const fs::path& root) {
  try {
    std::vector<fs::path> stale;
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      std::error_code kind_error;
      if (is_staging_directory_name(it->path().filename()) && it->is_directory(kind_error)) {
        stale.push_back(it->path());
      }
    }
    for (const fs::path& path : stale) {
      StagingRemoval{path, root}();
    }
  } catch (...) {
    // What stays behind is removed by a later run.
  }
}

}  // namespace zeltar
