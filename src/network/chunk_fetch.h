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

// Fetches every chunk, one after another, over one HTTP session whose
// connection the server may keep alive. Each answer must be a 200 of exactly
// the stored size, inflate to exactly the raw size and have the SHA-256;
// only then are the raw bytes written to the destination (through a
// temporary file beside it, so a killed run leaves no torn chunk). A chunk is
// tried three times, except after 401, 403 or 404; the last failure then
// leaves with code 0. `progress` hears the stored bytes received so far of
// the sum of all stored sizes. Cancellation is checked before every request
// and read and during the pauses.
void fetch_chunks(const Network& network, const std::vector<ChunkDownload>& chunks,
                  const std::atomic<bool>& cancel, const DownloadProgress& progress);

}  // namespace zeltar
