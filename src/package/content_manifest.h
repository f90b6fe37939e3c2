#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/content_chunker.h"

namespace zeltar {

// A release's content manifest: every file of the package ZIP as its
// content-defined chunks, each kept once in the chunk store under the
// SHA-256 of its raw bytes, compressed as a raw deflate stream.
//
//   {"schema": 1,
//    "chunking": {"method", "minimum", "average", "maximum"},
//    "compression": "deflate",
//    "directories": [name, ...],       (those the files do not imply)
//    "files": [{"name", "size", "sha256",
//               "chunks": [{"hash", "size", "stored"}, ...]}, ...]}
//
// Names are relative, "/"-separated without empty components, and pass the
// installation path rules.
inline constexpr char chunk_compression[] = "deflate";
// Content-addressed names (the SHA-256 as text, then the suffix): a manifest
// published as BASE/files/<sha256>.json.deflate, a chunk as
// BASE/chunks/<sha256>.deflate.
inline constexpr std::string_view content_manifest_suffix = ".json.deflate";
inline constexpr std::string_view stored_chunk_suffix = ".deflate";
inline constexpr std::uint64_t content_manifest_size_limit = 64ull * 1024 * 1024;
// Deflate may grow incompressible bytes a little; nothing honest grows more.
inline constexpr std::uint64_t chunk_stored_limit = chunk_maximum + chunk_maximum / 16 + 1024;

struct ManifestChunk {
  std::string hash;  // SHA-256 of the raw bytes, lower-case hex
  std::uint64_t size = 0;
  std::uint64_t stored = 0;  // compressed size in the store
  bool operator==(const ManifestChunk&) const = default;
};

struct ManifestFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  std::vector<ManifestChunk> chunks;
  bool operator==(const ManifestFile&) const = default;
};

struct ContentManifest {
  std::vector<std::string> directories;
  std::vector<ManifestFile> files;
  bool operator==(const ContentManifest&) const = default;
};

// The chunking this program cuts with, as the manifest records it.
nlohmann::json chunking_parameters();

// Reads and checks a manifest's text (at most content_manifest_size_limit
// bytes): its form, the chunking it was cut with, every name by the
// installation path rules and once only (letter case aside), the sizes
// against the extraction limits and the chunk bounds, the digests' form, and
// that each file's chunks add up to its size. Raises a Failure naming the
// problem, the path rules' own failures, or the JSON library's errors for
// text that is not JSON or members of the wrong type.
ContentManifest read_content_manifest(const std::string& text);

// A manifest as it is published and fetched: its text as one raw deflate
// stream, like a chunk. Inflated to at most content_manifest_size_limit bytes
// ("Content manifest is too large" beyond, "Content manifest is damaged" for
// a stream that does not inflate), then read as read_content_manifest reads.
std::string inflate_content_manifest(const std::string& stored);
ContentManifest read_stored_content_manifest(const std::string& stored);

// The manifest's text as the publisher writes it: compact, members sorted.
std::string content_manifest_text(const ContentManifest& manifest);

// The chunk store sits beside the content-addressed files: a manifest served
// from BASE/files/<sha256>.json.deflate has its chunks at
// BASE/chunks/<hash>.deflate.
// "Invalid content manifest address" for a manifest URL of another form.
std::string content_chunk_url(const std::string& manifest_url, const std::string& hash);

}  // namespace zeltar
