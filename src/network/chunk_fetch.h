#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "network/network.h"

namespace zeltar {

// One piece of content to fetch: its address, the SHA-256 and size of its raw
// bytes, the size it is stored in (a raw deflate stream), and the file its
// raw bytes go to once they are verified.
struct ChunkDownload {
  std::string url;
  std::string hash;
  std::uint64_t size = 0;
  std::uint64_t stored = 0;
  std::filesystem::path destination;
};

// Fetches every chunk, a few at once, each over a connection of its own
// (threads of this call, all joined before it returns or raises). Each
// answer must be a 200 of exactly the stored size, inflate to exactly the
// raw size and have the SHA-256; only then are the raw bytes written to the
// destination, through the atomic file writer, so a killed run leaves no
// torn chunk. An answer that stops (no byte for a few seconds, or headers
// that are not all in within as long) is given up.
// A chunk is tried three times, each time over a new connection (at once
// after a broken or stalled transfer, after a pause after an HTTP error
// status), except after 401, 403 or 404; the last failure then ends the
// fetch with code 0, as does a chunk that cannot be written. `progress`
// hears, on the calling thread only, the stored bytes received so far of
// the sum of all stored sizes, never falling. Cancellation ends every
// transfer at once, one blocked waiting for the server too.
// Destinations must differ: chunks are written side by side.
void fetch_chunks(const Network& network, const std::vector<ChunkDownload>& chunks,
                  const std::atomic<bool>& cancel, const DownloadProgress& progress);

}  // namespace zeltar
