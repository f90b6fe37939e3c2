#pragma once

#include <filesystem>

namespace zeltar {

// Removes a half-extracted ".staging-" directory unless the installer marked
// it committed. Removes only a directory of that name directly in `root`.
struct StagingDirectory {
  StagingDirectory(std::filesystem::path path, std::filesystem::path root)
      : path(std::move(path)), root(std::move(root)) {}
  ~StagingDirectory();
  StagingDirectory(const StagingDirectory&) = delete;
  StagingDirectory& operator=(const StagingDirectory&) = delete;

  std::filesystem::path path;
  std::filesystem::path root;
  bool committed = false;
};

// Removes the ".staging-" directories directly in `root` that a setup killed
// during extraction left behind (its guard never ran), by the same rules as
// the guard. Call it only while holding the installation lock, when no other
// setup can be using one of them. Never raises.
void remove_stale_staging_directories(const std::filesystem::path& root);

}  // namespace zeltar
