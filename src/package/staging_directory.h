#pragma once

#include <filesystem>

#include "base/scope_guard.h"

namespace zeltar {

// Removes a half-extracted ".staging-" directory: only a directory of that
// name directly in `root`. Never raises.
struct StagingRemoval {
  StagingRemoval(std::filesystem::path path, std::filesystem::path root)
      : path(std::move(path)), root(std::move(root)) {}
  void operator()() const noexcept;

  std::filesystem::path path;
  std::filesystem::path root;
};

// Armed when the staging path is chosen; the installer commits it once the
// package has been moved to its version directory, and otherwise it removes
// the staging directory on the way out.
using StagingDirectory = ScopeGuard<StagingRemoval>;

// Removes the ".staging-" directories directly in `root` that a setup killed
// during extraction left behind (its guard never ran), by the same rules as
// the guard. Call it only while holding the installation lock, when no other
// setup can be using one of them. Never raises.
void remove_stale_staging_directories(const std::filesystem::path& root);

}  // namespace zeltar
