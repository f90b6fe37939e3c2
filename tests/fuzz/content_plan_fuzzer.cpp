// The plan of an update from a fetched content manifest and what is on disk.
// Input: eight bytes that seed the choice of local content, a byte of odds,
// then the manifest's text. The manifest goes through the rule the setup
// reads it with; the local content is drawn from the manifest's own digests
// (and a few strangers), so that files and chunks are found on disk, in the
// cache, or nowhere. The plan is judged against the manifest and the local
// content by the rule's own description, and so is the cost the update's way
// is chosen by.

#include <map>
#include <set>

#include "fuzz_support.h"
#include "package/content_manifest.h"
#include "package/content_plan.h"
#include "package/update_way.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

namespace {

LocalContent draw_local(const ContentManifest& manifest, std::uint64_t seed, unsigned odds) {
  const unsigned file_odds = odds & 3, chunk_odds = (odds >> 2) & 3, cache_odds = (odds >> 4) & 3;
  std::uint64_t state = seed;
  const auto chance = [&](unsigned quarters) { return next_random(state) % 4 < quarters; };
  LocalContent local;
  std::size_t index = 0;
  for (const ManifestFile& file : manifest.files) {
    if (chance(file_odds)) {
      // Some installed files are known unchanged since they were written.
      if (local.files.emplace(file.sha256, index).second && chance(2)) {
        local.unchanged.insert(index);
      }
      ++index;
    }
    for (const ManifestChunk& chunk : file.chunks) {
      if (chance(chunk_odds)) {
        local.chunks.emplace(chunk.hash, LocalRegion{index++, next_random(state) % (1u << 20)});
      }
      if (chance(cache_odds)) local.cached.insert(chunk.hash);
    }
  }
  // What an installation holds that this release never names.
  local.files.emplace(std::string(64, 'e'), index++);
  local.chunks.emplace(std::string(64, 'f'), LocalRegion{index++, 0});
  local.cached.insert(std::string(64, 'd'));
  return local;
}

void check_plan(const ContentManifest& manifest, const LocalContent& local,
                const ContentPlan& plan) {
  ZELTAR_FUZZ_EXPECT(plan.directories == manifest.directories, "directories");
  ZELTAR_FUZZ_EXPECT(plan.files.size() == manifest.files.size(), "files");

  std::set<std::string> needed_from_cache, wanted;
  std::vector<ManifestChunk> expected_fetch;
  std::set<std::string> in_fetch;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const ManifestFile& file = manifest.files[i];
    const PlannedFile& planned = plan.files[i];
    ZELTAR_FUZZ_EXPECT(planned.name == file.name && planned.size == file.size &&
                           planned.sha256 == file.sha256,
                       file.name);
    const auto whole = local.files.find(file.sha256);
    // An empty file is made, never copied.
    if (file.size > 0 && whole != local.files.end()) {
      ZELTAR_FUZZ_EXPECT(planned.copy_of == whole->second, file.name);
      ZELTAR_FUZZ_EXPECT(planned.pieces.empty(), file.name);
      // Linked exactly when that installed file is unchanged.
      ZELTAR_FUZZ_EXPECT(planned.link == local.unchanged.count(whole->second) > 0, file.name);
      continue;
    }
    ZELTAR_FUZZ_EXPECT(!planned.copy_of && !planned.link, file.name);
    ZELTAR_FUZZ_EXPECT(planned.pieces.size() == file.chunks.size(), file.name);
    std::uint64_t made = 0;
    for (std::size_t c = 0; c < file.chunks.size(); ++c) {
      const ManifestChunk& chunk = file.chunks[c];
      const PlannedPiece& piece = planned.pieces[c];
      ZELTAR_FUZZ_EXPECT(piece.chunk == chunk, file.name + " chunk " + std::to_string(c));
      made += piece.chunk.size;
      if (!local.cached.count(chunk.hash)) wanted.insert(chunk.hash);
      const auto region = local.chunks.find(chunk.hash);
      if (region != local.chunks.end()) {
        ZELTAR_FUZZ_EXPECT(piece.origin == PieceOrigin::local && piece.region == region->second,
                           chunk.hash);
        continue;
      }
      ZELTAR_FUZZ_EXPECT(piece.origin == PieceOrigin::cache, chunk.hash);
      needed_from_cache.insert(chunk.hash);
      if (!local.cached.count(chunk.hash) && in_fetch.insert(chunk.hash).second) {
        expected_fetch.push_back(chunk);
      }
    }
    ZELTAR_FUZZ_EXPECT(made == file.size, file.name);
  }

  // Each missing chunk fetched once, in the order first needed, and nothing
  // that is on disk or already cached; the cost is what those chunks take.
  ZELTAR_FUZZ_EXPECT(plan.fetch == expected_fetch, std::to_string(plan.fetch.size()));
  std::uint64_t cost = 0;
  for (const ManifestChunk& chunk : plan.fetch) cost += chunk.stored;
  ZELTAR_FUZZ_EXPECT(plan.download_bytes == cost, std::to_string(plan.download_bytes));
  // Every piece read from the cache is there once the fetch is done.
  for (const std::string& hash : needed_from_cache) {
    ZELTAR_FUZZ_EXPECT(local.cached.count(hash) || in_fetch.count(hash), hash);
  }
  ZELTAR_FUZZ_EXPECT(wanted_chunks(manifest, local) == wanted, "wanted chunks");

  // The way's cost is the fetch's, and the room it asks is the chunks and
  // every file unpacked but those linked to unchanged installed files; more
  // room never turns the content way away.
  const ContentWayCost way = content_way_cost(plan);
  std::uint64_t raw = 0, unpacked = 0;
  for (const ManifestChunk& chunk : plan.fetch) raw += chunk.size;
  for (const ManifestFile& file : manifest.files) {
    const auto whole = local.files.find(file.sha256);
    const bool linked =
        file.size > 0 && whole != local.files.end() && local.unchanged.count(whole->second);
    if (!linked) unpacked += file.size;
  }
  ZELTAR_FUZZ_EXPECT(way.stored_bytes == plan.download_bytes && way.requests == plan.fetch.size() &&
                         way.raw_bytes == raw && way.unpacked_bytes == unpacked,
                     "way cost");
  const std::uint64_t package_size = raw / 2 + 1;
  const std::uint64_t room = content_way_space(way);
  if (choose_update_way(way, package_size, room) == UpdateWay::content) {
    ZELTAR_FUZZ_EXPECT(choose_update_way(way, package_size, room + 1) == UpdateWay::content,
                       "more room");
    ZELTAR_FUZZ_EXPECT(choose_update_way(way, package_size, room - 1) == UpdateWay::archive,
                       "less room");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader input(data, size);
  const std::uint64_t seed = input.number(8);
  const auto odds = static_cast<unsigned>(input.number(1));
  ContentManifest manifest;
  try {
    manifest = read_content_manifest(input.rest());
  } catch (const std::exception&) {
    return 0;  // the content_manifest target judges refusals
  }
  const LocalContent local = draw_local(manifest, seed, odds);
  check_plan(manifest, local, plan_content(manifest, local));
  return 0;
}
