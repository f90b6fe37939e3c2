#pragma once

#include <cstdint>

#include "network/chunk_fetch_ledger.h"
#include "package/content_plan.h"

namespace zeltar {

// Portable: which way an update brings a release in, its content's chunks
// or the package ZIP, by what each costs over a player's link and what each
// needs on the disk.

// What the content way of a plan moves and holds.
struct ContentWayCost {
  std::uint64_t stored_bytes = 0;    // the chunks to fetch, as the link carries them
  std::uint64_t requests = 0;        // one per chunk
  std::uint64_t raw_bytes = 0;       // the same chunks in the chunk cache
  std::uint64_t unpacked_bytes = 0;  // the package's files written into staging, links aside
};

ContentWayCost content_way_cost(const ContentPlan& plan);

// A request costs a round trip, in which its connection could have carried
// its share of the link: a player's link of 50 ms and 50 Mbit/s carries
// 312,500 bytes per round trip, shared by the fetch's connections.
inline constexpr std::uint64_t link_round_trip_bytes = 312500;
inline constexpr std::uint64_t request_cost_bytes = link_round_trip_bytes / chunk_connections;

// The bytes moved plus the requests at their cost.
std::uint64_t link_cost(std::uint64_t bytes, std::uint64_t requests);

// Whether the content way is clearly cheaper than the ZIP (one request of
// its size): at most four fifths of its cost. What the estimate leaves out
// (reading and hashing installed files, the chunks' own deflate streams,
// a fallback to the ZIP after all) is then paid from the fifth.
bool content_way_cheaper(const ContentWayCost& content, std::uint64_t package_size);

// What each way needs available on the volume before it starts, beyond the
// margin kept for everything else: the ZIP's way three times the package
// (the archive, its unpacked files, and room for their being larger), the
// content way the raw chunks it fetches and the files it writes (a file
// linked to an installed one takes no new room; when a link is refused after
// all and its copy finds the volume full, the content way fails and the
// ZIP's rule decides).
inline constexpr std::uint64_t free_space_margin = 64ull * 1024 * 1024;
std::uint64_t archive_way_space(std::uint64_t package_size);
std::uint64_t content_way_space(const ContentWayCost& content);

enum class UpdateWay { content, archive };

// The content way when it is clearly cheaper and `available` holds what it
// needs; otherwise the ZIP, whose own rule then decides whether there is
// room at all.
UpdateWay choose_update_way(const ContentWayCost& content, std::uint64_t package_size,
                            std::uint64_t available);

}  // namespace zeltar
