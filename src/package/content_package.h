#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "files/content_assembly.h"
#include "package/content_plan.h"
#include "package/content_sources.h"
#include "package/installed_content.h"
#include "package/package_source.h"

namespace zeltar {

// Whether the package can be built from content: the entry names a content
// manifest and the installation holds a version installed earlier.
bool content_update_possible(const nlohmann::json& launcher, const InstallationLayout& layout);

// The package built from its content manifest and what the installation
// holds: the manifest is downloaded (bounded, digest-checked) into the
// cache, installed files are searched for the files and chunks it names,
// and only the chunks found nowhere are fetched, into the chunk cache, where
// they stay until the version is installed. `first` is the version
// directory to search before the others (the one installed now). An
// installed file copied whole is read once, as it is written into the new
// version; one whose bytes no longer match is repaired from chunks.
class ContentPackage : public PackageSource {
 public:
  ContentPackage(const PackageJob& job, std::optional<std::filesystem::path> first);

  // Fetches the manifest and plans every file from what is on disk, so that
  // the plan's cost can be weighed before any chunk is fetched. fetch does
  // it first when it has not been done.
  void prepare();
  const ContentPlan& plan() const { return plan_; }

  void fetch() override;
  WrittenTree fill(const std::filesystem::path& staging) override;

 private:
  ContentManifest fetch_manifest() const;
  // Fetches `chunks` into the chunk cache as a "downloading" series of
  // `bytes`.
  void fetch_into_cache(const std::vector<ManifestChunk>& chunks, std::uint64_t bytes) const;
  // The files `damaged` (indices into the plan) were to be copied whole from
  // installed files that turned out other than their receipts say: they are
  // made from chunks instead, found in those installed files themselves or
  // among the chunks met before, in the cache, or fetched; and written
  // again.
  void repair_copies(const std::vector<std::size_t>& damaged, TreeAssembly& assembly,
                     ContentSources& sources);

  const PackageJob& job_;
  std::optional<std::filesystem::path> first_;
  ContentManifest manifest_;
  InstalledContent installed_;
  ContentPlan plan_;
  bool prepared_ = false;
};

// Removes the content manifests and chunks kept in the cache for a version
// that is now installed. Never raises: they are only worth keeping while an
// update is under way.
void forget_cached_content(const InstallationLayout& layout) noexcept;

}  // namespace zeltar
