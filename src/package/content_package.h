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
// directory to search before the others (the one installed now). A file
// that an installed one holds whole is made a link to it when that file is
// unchanged since it was written (its record says so, without reading it),
// else copied, read once as it is written into the new version; a copy
// whose bytes no longer match is repaired from chunks, into a new file.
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
  const ContentManifest* content_manifest() const override {
    return manifest_read_ ? &manifest_ : nullptr;
  }

 private:
  // A file to be copied whole from an installed file that turned out other
  // than its receipt says.
  struct DamagedCopy {
    std::size_t index;      // into the plan, the manifest and the assembly
    std::size_t installed;  // the installed file it was to be copied from
  };

  // Fetches `chunks` into the chunk cache as a "downloading" series of
  // `bytes`.
  void fetch_into_cache(const std::vector<ManifestChunk>& chunks, std::uint64_t bytes) const;
  // The `damaged` copies are made from chunks instead, found in those
  // installed files themselves or among the chunks met before, in the
  // cache, or fetched; and written again.
  void repair_copies(const std::vector<DamagedCopy>& damaged, TreeAssembly& assembly,
                     ContentSources& sources);

  const PackageJob& job_;
  std::optional<std::filesystem::path> first_;
  ContentManifest manifest_;
  InstalledContent installed_;
  ContentPlan plan_;
  bool manifest_read_ = false;
  bool prepared_ = false;
};

// The release's content manifest for an installation from the ZIP that did
// not weigh the content way (a first installation), so that its version's
// content record keeps the chunk lists the next update plans from: fetched
// and read as the content way does, then removed from the cache. None when
// the entry names none or it cannot be had: the installation does not
// depend on it. Only cancellation raises.
std::optional<ContentManifest> content_manifest_for_record(const PackageJob& job);

// Removes the content manifests and chunks kept in the cache for a version
// that is now installed. Never raises: they are only worth keeping while an
// update is under way.
void forget_cached_content(const InstallationLayout& layout) noexcept;

}  // namespace zeltar
