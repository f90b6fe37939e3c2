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

bool names_content_manifest(const nlohmann::json& launcher) {
  return launcher.is_object() && launcher.contains(content_manifest_member);
}

ContentManifest fetch_manifest(const PackageJob& job) {
  const nlohmann::json& spec = job.launcher.at(content_manifest_member);
  const DownloadSpecification manifest = read_download_specification(spec);
  // Named by its SHA-256 like every other content-addressed file.
  if (manifest.algorithm != "sha256") throw Failure("Invalid content manifest specification");
  if (manifest.size > content_manifest_size_limit) throw Failure("Content manifest is too large");
  const fs::path path = job.layout.cached_content_manifest(manifest.hash);
  job.network.download(spec, path, job.cancel, DownloadProgress(), std::wstring());
  return read_stored_content_manifest(read_file(path, content_manifest_size_limit));
}

}  // namespace

bool content_update_possible(const nlohmann::json& launcher, const InstallationLayout& layout) {
  return names_content_manifest(launcher) && holds_installed_version(layout);
}

std::optional<ContentManifest> content_manifest_for_record(const PackageJob& job) {
  if (!names_content_manifest(job.launcher)) return std::nullopt;
  std::optional<ContentManifest> manifest;
  try {
    manifest = fetch_manifest(job);
  } catch (const Failure& failure) {
    if (failure.code == cancelled_code) throw;
  } catch (const std::exception&) {
  }
  forget_cached_content(job.layout);
  throw_if_cancelled(job.cancel);
  return manifest;
}

ContentPackage::ContentPackage(const PackageJob& job, std::optional<fs::path> first)
    : job_(job), first_(std::move(first)) {}

void ContentPackage::prepare() {
  manifest_ = fetch_manifest(job_);
  manifest_read_ = true;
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
  std::vector<DamagedCopy> damaged;
  for (std::size_t index = 0; index < plan_.files.size(); ++index) {
    const PlannedFile& file = plan_.files[index];
    if (file.link && sources.link(file, index, assembly)) continue;
    const bool matched = assembly.write(
        index, [&](const ByteSink& sink) { sources.write(file, sink, job_.cancel); });
    if (matched) continue;
    // Chunks are checked as they are read: only a whole copy can turn out
    // other than the plan took it for.
    if (!file.copy_of) throw Failure("Assembled file does not match its digest");
    damaged.push_back({index, *file.copy_of});
  }
  if (!damaged.empty()) repair_copies(damaged, assembly, sources);
  return assembly.finish();
}

void ContentPackage::repair_copies(const std::vector<DamagedCopy>& damaged,
                                   TreeAssembly& assembly, ContentSources& sources) {
  // What is in the cache now: there before, or fetched by this run.
  LocalContent& local = installed_.local;
  for (const ManifestChunk& chunk : plan_.fetch) local.cached.insert(chunk.hash);

  std::set<std::size_t> copies;
  for (const DamagedCopy& copy : damaged) copies.insert(copy.installed);
  // What a record placed in those files is not what they hold now: they are
  // searched for what they still hold instead.
  std::erase_if(local.chunks,
                [&](const auto& chunk) { return copies.contains(chunk.second.file); });
  std::set<std::string> wanted;
  for (const DamagedCopy& copy : damaged) {
    for (const ManifestChunk& chunk : manifest_.files.at(copy.index).chunks) {
      if (!local.chunks.contains(chunk.hash) && !local.cached.contains(chunk.hash)) {
        wanted.insert(chunk.hash);
      }
    }
  }
  find_chunks_in(installed_, {copies.begin(), copies.end()}, std::move(wanted), job_.cancel);

  // Each file planned anew, chunk by chunk, with its place in the assembly.
  struct Repair {
    std::size_t index;
    PlannedFile file;
  };
  std::vector<Repair> repairs;
  ContentPlan fetches;
  for (const DamagedCopy& copy : damaged) {
    repairs.push_back(
        {copy.index, plan_from_chunks(manifest_.files.at(copy.index), local, fetches)});
  }
  fetch_into_cache(fetches.fetch, fetches.download_bytes);
  job_.progress("installing", installing_label, 0, 0);
  for (const Repair& repair : repairs) {
    const bool matched = assembly.write(repair.index, [&](const ByteSink& sink) {
      sources.write(repair.file, sink, job_.cancel);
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
