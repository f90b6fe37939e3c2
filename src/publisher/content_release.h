#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "package/content_manifest.h"
#include "publisher/package_tree.h"

namespace zeltar::publisher {

// The release tree's chunk store, chunk_folder: one file per chunk, named by
// the SHA-256 of its raw bytes, kept for good like the package ZIPs.
std::string chunk_file_name(const std::string& hash);
bool is_chunk_file_name(const std::string& name);

// A release's content: its manifest and the chunks the store lacks, made
// ready in a work folder so that nothing is written into the release tree
// before every check has passed.
class ContentRelease {
 public:
  // Cuts every file of the (already checked) package into chunks, compresses
  // each chunk that `out`'s store lacks (or holds damaged) into `work`, and
  // refuses, with a PublishError listing the differences, a manifest that
  // would not build the package's tree. `progress`, when set, hears how far
  // it got.
  ContentRelease(const std::filesystem::path& archive, const std::filesystem::path& out,
                 const std::filesystem::path& work,
                 const std::function<void(const std::string&)>& progress);

  // The manifest as published: its text as one raw deflate stream, named
  // by the SHA-256 of these bytes.
  const std::string& manifest_stored() const { return manifest_stored_; }
  const std::string& manifest_sha256() const { return manifest_sha256_; }
  std::string manifest_name() const { return manifest_sha256_ + std::string(content_manifest_suffix); }

  // Puts the new chunks into out/chunks, then the manifest into out/files.
  void commit(const std::filesystem::path& out) const;

  // Chunks and stored bytes added to the store and reused from it.
  nlohmann::ordered_json report() const;

 private:
  std::filesystem::path work_;
  std::string manifest_stored_;
  std::string manifest_sha256_;
  std::vector<std::string> new_chunks_;
  std::uint64_t chunks_added_ = 0, bytes_added_ = 0, chunks_reused_ = 0, bytes_reused_ = 0;
  std::uint64_t raw_bytes_ = 0;
};

// The stored bytes of one chunk; a PublishError when they cannot be had.
using ChunkLoader = std::function<std::string(const ManifestChunk& chunk)>;

// Every way in which the tree the manifest (as published, compressed) builds
// from the loaded chunks differs from the package's: the manifest's own rules, chunks missing, of
// another stored size, damaged or of another digest, files of another size
// or digest, files and folders missing or extra. Empty when they agree.
std::vector<std::string> compare_content(const std::string& manifest_stored,
                                         const ChunkLoader& load, const PackageTree& package);

}  // namespace zeltar::publisher
