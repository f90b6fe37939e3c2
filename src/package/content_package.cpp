#include "package/content_package.h"

#include "base/failure.h"
#include "files/content_assembly.h"
#include "files/file_helpers.h"
#include "files/file_system.h"
#include "files/install_path.h"
#include "network/chunk_fetch.h"
#include "network/download_specification.h"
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
         is_content_addressed_name(text, std::string(content_manifest_suffix) + ".part");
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
  const ContentManifest manifest = fetch_manifest();
  throw_if_cancelled(job_.cancel);
  installed_ = find_installed_content(job_.layout, first_);
  find_local_chunks(installed_, copied_digests(manifest, installed_.local),
                    wanted_chunks(manifest, installed_.local), job_.cancel);
  plan_ = plan_content(manifest, installed_.local);
  prepared_ = true;
}

void ContentPackage::fetch() {
  if (!prepared_) prepare();
  const std::string& manifest_url =
      job_.launcher.at(content_manifest_member).at("url").get_ref<const std::string&>();
  std::vector<ChunkDownload> downloads;
  const InstallPathGate cache(job_.layout.chunk_cache());
  for (const ManifestChunk& chunk : plan_.fetch) {
    downloads.push_back({content_chunk_url(manifest_url, chunk.hash), chunk.hash, chunk.size,
                         chunk.stored, cache.resolve(chunk.hash)});
  }
  const std::string label = downloading_label(job_.entry.version);
  job_.progress("downloading", label, 0, plan_.download_bytes);
  if (downloads.empty()) return;
  fetch_chunks(job_.network, downloads, job_.cancel, [&](std::uint64_t done, std::uint64_t total) {
    job_.progress("downloading", label, done, total);
  });
}

void ContentPackage::fill(const fs::path& staging) {
  std::vector<AssembledFile> files;
  files.reserve(plan_.files.size());
  for (const PlannedFile& file : plan_.files) files.push_back({file.name, file.size, file.sha256});
  ContentSources sources(installed_.files, job_.layout.chunk_cache());
  assemble_tree(
      staging, plan_.directories, files,
      [&](std::size_t index, const ByteSink& sink) {
        sources.write(plan_.files[index], sink, job_.cancel);
      },
      job_.cancel);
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
