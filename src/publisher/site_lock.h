#pragma once

#include <filesystem>

#include "publisher/unique_descriptor.h"

namespace zeltar::publisher {

// The file in a site's own folder that carries the lock: empty, never
// served, never counted as a published file, and left in place (removing
// it would let two runs lock two different files of one name).
inline constexpr char site_lock_file[] = "zeltar-publish.lock";

// Holds a site for one run of the tool: `release` decides which stored
// chunks and files it reuses before its document names them, and `prune`
// must not remove one in between. A PublishError when another run holds the
// site; the lock goes with the process, however it ends.
class SiteLock {
 public:
  explicit SiteLock(const std::filesystem::path& site);

 private:
  unique_descriptor file_;
};

}  // namespace zeltar::publisher
