#include "package/content_plan.h"

namespace zeltar {
namespace {

std::optional<std::size_t> whole_copy(const ManifestFile& file, const LocalContent& local) {
  if (file.size == 0) return std::nullopt;
  const auto found = local.files.find(file.sha256);
  if (found == local.files.end()) return std::nullopt;
  return found->second;
}

// The file's pieces, each chunk from the cheapest source; adds what must be
// fetched to the plan, once each.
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
    if (!planned.copy_of) planned.pieces = plan_pieces(file, local, fetched, plan);
    plan.files.push_back(std::move(planned));
  }
  return plan;
}

ContentPlan plan_from_chunks(const std::vector<ManifestFile>& files, const LocalContent& local) {
  ContentPlan plan;
  std::set<std::string> fetched;
  for (const ManifestFile& file : files) {
    plan.files.push_back({file.name, file.size, file.sha256, std::nullopt,
                          plan_pieces(file, local, fetched, plan)});
  }
  return plan;
}

}  // namespace zeltar
