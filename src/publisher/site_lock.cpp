#include "publisher/site_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "publisher/publish_error.h"

namespace zeltar::publisher {

// The site's own folder carries the lock, so nothing is written for it.
SiteLock::SiteLock(const std::filesystem::path& site)
    : directory_(::open(site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!directory_) {
    throw PublishError("cannot open " + site.string() + ": " + std::strerror(errno));
  }
  if (::flock(directory_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      throw PublishError("another zeltar-publish release or prune is working on " +
                         site.string() + "; try again when it has finished");
    }
    throw PublishError("cannot lock " + site.string() + ": " + std::strerror(errno));
  }
}

}  // namespace zeltar::publisher
