#pragma once

#include "package/package_source.h"

namespace zeltar {

// The package as the signed entry names it: the ZIP archive, downloaded into
// the cache (resumed, size- and digest-checked) and extracted.
class ArchivePackage : public PackageSource {
 public:
  explicit ArchivePackage(const PackageJob& job);

  void fetch() override;
  WrittenTree fill(const std::filesystem::path& staging) override;

 private:
  const PackageJob& job_;
  std::filesystem::path archive_;
};

}  // namespace zeltar
