#include "package/content_package.h"

#include <algorithm>

#include "base/failure.h"
#include "files/file_helpers.h"
#include "files/file_system.h"
#include "files/install_path.h"
#include "network/chunk_fetch.h"
#include "network/download_specification.h"
#include "network/network.h"
#include "package/content_sources.h"
#include "trust/encodings.h"
#include "trust/lower_hex.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr char content_manifest_member[] = "content_manifest";

// The SHA-256 of every manifest file that an installed file copies whole:
// such installed files need not be searched for chunks.
std::set<std::string> copied_digests(const ContentManifest& manifest, const LocalContent& local) {
  std::set<std::string> copied;
  for (const ManifestFile& file : manifest.files) {
    if (local.files.contains(file.sha256)) copied.insert(file.sha256);
  }
  return copied;
}

// "<sha256>.json.deflate" as fetch_manifest names it, and its partial download.
bool is_cached_manifest_name(const std::filesystem::path& name) {
  const std::string text = path_to_utf8(name);
  return is_content_addressed_name(text, content_manifest_suffix) ||
         is_content_addressed_name(text,
                                   std::string(content_manifest_suffix) + partial_download_suffix);
}

}  // namespace

bool content_update_possible(const nlohmann::json& launcher, const InstallationLayout& layout) {
  return launcher.is_object() && launcher.contains(content_manifest_member) &&
         holds_installed_version(layout);
}

ContentPackage::ContentPackage(const PackageJob& job, std::optional<fs::path> first)
    : job_(job), first_(std::move(first)) {}

ContentManifest ContentPackage::fetch_manifest() const {
  const nlohmann::json& spec = job_.launcher.at(content_manifest_member);
  const DownloadSpecification manifest = read_download_specification(spec);
  // Named by its SHA-256 like every other content-addressed file.
  if (manifest.algorithm != "sha256") throw Failure("Invalid content manifest specification");
  if (manifest.size > content_manifest_size_limit) throw Failure("Content manifest is too large");
  const fs::path path = job_.layout.cached_content_manifest(manifest.hash);
  job_.network.download(spec, path, job_.cancel, DownloadProgress(), std::wstring());
  return read_stored_content_manifest(read_file(path, content_manifest_size_limit));
}

void ContentPackage::prepare() {
  manifest_ = fetch_manifest();
  throw_if_cancelled(job_.cancel);
  installed_ = find_installed_content(job_.layout, first_);
  find_local_chunks(installed_, copied_digests(manifest_, installed_.local),
                    wanted_chunks(manifest_, installed_.local), job_.cancel);
  plan_ = plan_content(manifest_, installed_.local);
  prepared_ = true;
}

void ContentPackage::fetch() {
  if (!prepared_) prepare();
  fetch_into_cache(plan_.fetch, plan_.download_bytes);
}

void ContentPackage::fetch_into_cache(const std::vector<ManifestChunk>& chunks,
                                      std::uint64_t bytes) const {
  const std::string& manifest_url =
      job_.launcher.at(content_manifest_member).at("url").get_ref<const std::string&>();
  std::vector<ChunkDownload> downloads;
  const InstallPathGate cache(job_.layout.chunk_cache());
  for (const ManifestChunk& chunk : chunks) {
    downloads.push_back({content_chunk_url(manifest_url, chunk.hash), chunk.hash, chunk.size,
                         chunk.stored, cache.resolve(chunk.hash)});
  }
  const std::string label = downloading_label(job_.entry.version);
  job_.progress("downloading", label, 0, bytes);
  if (downloads.empty()) return;
  fetch_chunks(job_.network, downloads, job_.cancel, [&](std::uint64_t done, std::uint64_t total) {
    job_.progress("downloading", label, done, total);
  });
}

WrittenTree ContentPackage::fill(const fs::path& staging) {
  std::vector<AssembledFile> files;
  files.reserve(plan_.files.size());
  for (const PlannedFile& file : plan_.files) files.push_back({file.name, file.size, file.sha256});
  TreeAssembly assembly(staging, plan_.directories, std::move(files), job_.cancel);
  ContentSources sources(installed_.files, job_.layout.chunk_cache());
  std::vector<std::size_t> damaged;
  for (std::size_t index = 0; index < plan_.files.size(); ++index) {
    const PlannedFile& file = plan_.files[index];
    const bool matched = assembly.write(
        index, [&](const ByteSink& sink) { sources.write(file, sink, job_.cancel); });
    if (matched) continue;
    // Chunks are checked as they are read: only a whole copy can turn out
    // other than the plan took it for.
    if (!file.copy_of) throw Failure("Assembled file does not match its digest");
    damaged.push_back(index);
  }
  if (!damaged.empty()) repair_copies(damaged, assembly, sources);
  return assembly.finish();
}

void ContentPackage::repair_copies(const std::vector<std::size_t>& damaged,
                                   TreeAssembly& assembly, ContentSources& sources) {
  // What is in the cache now: there before, or fetched by this run.
  LocalContent& local = installed_.local;
  for (const ManifestChunk& chunk : plan_.fetch) local.cached.insert(chunk.hash);

  std::vector<ManifestFile> files;
  std::vector<std::size_t> copies;
  std::set<std::string> wanted;
  for (const std::size_t index : damaged) {
    const ManifestFile& file = manifest_.files.at(index);
    files.push_back(file);
    if (std::find(copies.begin(), copies.end(), *plan_.files[index].copy_of) == copies.end()) {
      copies.push_back(*plan_.files[index].copy_of);
    }
    for (const ManifestChunk& chunk : file.chunks) {
      if (!local.chunks.contains(chunk.hash) && !local.cached.contains(chunk.hash)) {
        wanted.insert(chunk.hash);
      }
    }
  }
  find_chunks_in(installed_, copies, std::move(wanted), job_.cancel);
  const ContentPlan repair = plan_from_chunks(files, local);
  fetch_into_cache(repair.fetch, repair.download_bytes);
  job_.progress("installing", installing_label, 0, 0);
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    const bool matched = assembly.write(damaged[i], [&](const ByteSink& sink) {
      sources.write(repair.files[i], sink, job_.cancel);
    });
    if (!matched) throw Failure("Assembled file does not match its digest");
  }
}

void forget_cached_content(const InstallationLayout& layout) noexcept {
  try {
    remove_tree(layout.chunk_cache());
    const fs::path cache = layout.cache();
    if (file_kind(cache) != FileKind::directory) return;
    for (const TreeItem& item : list_directory(cache)) {
      if (!item.directory && is_cached_manifest_name(item.path)) {
        remove_file(cache / item.path);
      }
    }
  } catch (...) {
    // Left for the next installation to remove.
  }
}

}  // namespace zeltar
