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
// the guard. The installation lock is a per-session mutex, so a setup of
// another session may be extracting into one of them: a live run holds its
// staging directory (HeldDirectory), and what cannot be removed is skipped,
// untouched. Never raises.
void remove_stale_staging_directories(const std::filesystem::path& root);

}  // namespace zeltar
