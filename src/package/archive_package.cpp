#include "package/archive_package.h"

#include "files/zip_extract.h"

namespace zeltar {

ArchivePackage::ArchivePackage(const PackageJob& job, std::optional<ContentManifest> manifest)
    : job_(job),
      archive_(job.layout.cached_package(job.entry.hash)),
      manifest_(std::move(manifest)) {}

void ArchivePackage::fetch() {
  const std::string label = downloading_label(job_.entry.version);
  job_.progress("downloading", label, 0, job_.entry.size);
  job_.network.download(
      job_.launcher, archive_, job_.cancel,
      [&](std::uint64_t done, std::uint64_t total) {
        job_.progress("downloading", label, done, total);
      },
      std::wstring());
}

WrittenTree ArchivePackage::fill(const std::filesystem::path& staging) {
  return extract_zip(archive_, staging, job_.cancel);
}

}  // namespace zeltar
