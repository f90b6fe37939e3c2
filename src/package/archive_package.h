#pragma once

#include <optional>

#include "package/package_source.h"

namespace zeltar {

// The package as the signed entry names it: the ZIP archive, downloaded into
// the cache (resumed, size- and digest-checked) and extracted. `manifest` is
// the release's content manifest when the run read it before turning to the
// ZIP, or none.
class ArchivePackage : public PackageSource {
 public:
  explicit ArchivePackage(const PackageJob& job,
                          std::optional<ContentManifest> manifest = std::nullopt);

  void fetch() override;
  WrittenTree fill(const std::filesystem::path& staging) override;
  const ContentManifest* content_manifest() const override {
    return manifest_ ? &*manifest_ : nullptr;
  }

 private:
  const PackageJob& job_;
  std::filesystem::path archive_;
  std::optional<ContentManifest> manifest_;
};

}  // namespace zeltar
