#pragma once

#include <filesystem>

#include "publisher/unique_descriptor.h"

namespace zeltar::publisher {

// Holds a site for one run of the tool: `release` decides which stored
// chunks and files it reuses before its document names them, and `prune`
// must not remove one in between. A PublishError when another run holds the
// site; the lock goes with the process, however it ends.
class SiteLock {
 public:
  explicit SiteLock(const std::filesystem::path& site);

 private:
  unique_descriptor directory_;
};

}  // namespace zeltar::publisher
