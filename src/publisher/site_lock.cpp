#include "publisher/site_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "publisher/publish_error.h"

namespace zeltar::publisher {

// A regular file, opened for writing: Linux's NFS client passes flock to
// the server as a lock on the whole file, which it does for regular files
// only and, for an exclusive lock, only on a descriptor open for writing.
// So two machines that publish into one shared site exclude each other.
SiteLock::SiteLock(const std::filesystem::path& site) {
  const std::filesystem::path path = site / site_lock_file;
  file_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file_) {
    throw PublishError("cannot open the lock file " + path.string() + ": " +
                       std::strerror(errno));
  }
  struct stat status {};
  if (::fstat(file_.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw PublishError("cannot lock " + site.string() + ": " + path.string() +
                       " is not a regular file");
  }
  if (::flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      throw PublishError("another zeltar-publish release or prune is working on " +
                         site.string() + "; try again when it has finished");
    }
    throw PublishError("cannot lock " + path.string() + ": " + std::strerror(errno));
  }
}

}  // namespace zeltar::publisher
