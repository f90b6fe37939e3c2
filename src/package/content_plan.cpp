#include "package/content_plan.h"

#include <algorithm>

namespace zeltar {
namespace {

std::optional<std::size_t> whole_copy(const ManifestFile& file, const LocalContent& local) {
  if (file.size == 0) return std::nullopt;
  const auto found = local.files.find(file.sha256);
  if (found == local.files.end()) return std::nullopt;
  return found->second;
}

bool planned_for_fetch(const ContentPlan& plan, const std::string& hash) {
  return std::any_of(plan.fetch.begin(), plan.fetch.end(),
                     [&](const ManifestChunk& chunk) { return chunk.hash == hash; });
}

// The file's pieces, each chunk from the cheapest source; adds what must be
// fetched to the plan, once each (`fetched` holds what the plan fetches).
std::vector<PlannedPiece> plan_pieces(const ManifestFile& file, const LocalContent& local,
                                      std::set<std::string>& fetched, ContentPlan& plan) {
  std::vector<PlannedPiece> pieces;
  for (const ManifestChunk& chunk : file.chunks) {
    PlannedPiece piece{chunk, PieceOrigin::cache, {}};
    if (const auto region = local.chunks.find(chunk.hash); region != local.chunks.end()) {
      piece.origin = PieceOrigin::local;
      piece.region = region->second;
    } else if (!local.cached.contains(chunk.hash) && fetched.insert(chunk.hash).second) {
      plan.fetch.push_back(chunk);
      plan.download_bytes += chunk.stored;
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace

std::set<std::string> wanted_chunks(const ContentManifest& manifest, const LocalContent& local) {
  std::set<std::string> wanted;
  for (const ManifestFile& file : manifest.files) {
    if (whole_copy(file, local)) continue;
    for (const ManifestChunk& chunk : file.chunks) {
      if (!local.cached.contains(chunk.hash)) wanted.insert(chunk.hash);
    }
  }
  return wanted;
}

ContentPlan plan_content(const ContentManifest& manifest, const LocalContent& local) {
  ContentPlan plan;
  plan.directories = manifest.directories;
  std::set<std::string> fetched;
  for (const ManifestFile& file : manifest.files) {
    PlannedFile planned{file.name, file.size, file.sha256, whole_copy(file, local), {}};
    if (planned.copy_of) {
      planned.link = local.unchanged.contains(*planned.copy_of);
    } else {
      planned.pieces = plan_pieces(file, local, fetched, plan);
    }
    plan.files.push_back(std::move(planned));
  }
  return plan;
}

PlannedFile plan_from_chunks(const ManifestFile& file, const LocalContent& local,
                             ContentPlan& plan) {
  // What the plan fetches already, so that a chunk is fetched once for all.
  std::set<std::string> fetched;
  for (const ManifestChunk& chunk : file.chunks) {
    if (planned_for_fetch(plan, chunk.hash)) fetched.insert(chunk.hash);
  }
  return {file.name, file.size, file.sha256, std::nullopt, plan_pieces(file, local, fetched, plan)};
}

}  // namespace zeltar
