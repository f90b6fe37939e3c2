#include "package/staging_directory.h"

#include <string>
#include <system_error>
#include <vector>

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
    std::error_code error;
    fs::remove(path, error);
    // Windows reports a non-empty directory in more than one way (Wine says
    // "access denied"), so look instead of trusting the error code.
    if (error && !fs::is_empty(path, error) && !error) fs::remove_all(path, error);
  } catch (...) {
    // Clean-up must never end the run; a directory left behind is harmless.
  }
}

void remove_stale_staging_directories(const fs::path& root) {
  try {
    std::vector<fs::path> stale;
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      const std::wstring name = it->path().filename().native();
      std::error_code kind_error;
      if (name.compare(0, staging_prefix.size(), staging_prefix) == 0 &&
          it->is_directory(kind_error)) {
        stale.push_back(it->path());
      }
    }
    for (const fs::path& path : stale) {
      StagingDirectory leftover(path, root);
    }
  } catch (...) {
    // What stays behind is removed by a later run.
  }
}

}  // namespace zeltar
