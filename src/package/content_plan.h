#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "package/content_manifest.h"

namespace zeltar {

// Portable: how a release's files can be made from what is on disk already,
// and what must be fetched. Local files are named by the caller's own index
// (into its list of files of installed versions); nothing here reads a disk.

// Bytes inside a local file: the caller's file index and the offset.
struct LocalRegion {
  std::size_t file = 0;
  std::uint64_t offset = 0;
  bool operator==(const LocalRegion&) const = default;
};

// What is on disk, as far as the caller has found it: whole files by their
// SHA-256 (from the receipts of installed versions), chunks found in local
// files by the SHA-256 of their bytes or as their records list them, and the
// chunks kept in the cache by an earlier run. None of it is trusted: every
// byte is hashed again when read. The files `unchanged` still have the stamp
// they were written with (their bytes are their receipt's, unread): a copy of
// one is made as a link to it, where the volume allows.
struct LocalContent {
  std::map<std::string, std::size_t> files;
  std::map<std::string, LocalRegion> chunks;
  std::set<std::string> cached;
  std::set<std::size_t> unchanged{};
};

enum class PieceOrigin {
  local,  // read from a local file's region
  cache,  // read from the chunk cache: there already, or fetched into it first
};

struct PlannedPiece {
  ManifestChunk chunk;
  PieceOrigin origin = PieceOrigin::cache;
  LocalRegion region;  // for local pieces
  bool operator==(const PlannedPiece&) const = default;
};

struct PlannedFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  // A local file of the same SHA-256, copied whole; otherwise the pieces.
  std::optional<std::size_t> copy_of;
  std::vector<PlannedPiece> pieces;
  // The copy may be a link instead: that local file is unchanged. A linked
  // file takes no new room.
  bool link = false;
};

struct ContentPlan {
  std::vector<std::string> directories;
  std::vector<PlannedFile> files;
  // Every chunk to fetch into the cache, once each, in the order first needed.
  std::vector<ManifestChunk> fetch;
  // What the fetch costs: the sum of the stored sizes above.
  std::uint64_t download_bytes = 0;
};

// The chunks worth looking for in local files: those of the files that no
// local file copies whole and that the cache lacks.
std::set<std::string> wanted_chunks(const ContentManifest& manifest, const LocalContent& local);

// Each file from the cheapest source: a whole local copy, else each chunk
// from a local file, else from the cache, else fetched. An empty file has
// neither copy nor pieces.
ContentPlan plan_content(const ContentManifest& manifest, const LocalContent& local);

// `file` chunk by chunk, never copied whole (its local copy turned out
// damaged): each chunk from a local file, else from the cache, else added to
// `plan`'s fetch, once for all the files planned into it.
PlannedFile plan_from_chunks(const ManifestFile& file, const LocalContent& local,
                             ContentPlan& plan);

}  // namespace zeltar
