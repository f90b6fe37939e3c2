#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/failure.h"

namespace zeltar {

// Chunks fetched at once, each over a connection of its own. On a player's
// link every request waits a round trip; over several connections the round
// trips of small chunks overlap while the bandwidth stays shared. Measured
// on the simulated link of tools/bench/player_link.py, 620 chunks (13 MB)
// took 45 s over one connection, 15 s over four, 12 s over six, 11 s over
// eight and 9 s over twelve: past eight, doubling the connections (and the
// TLS handshakes a server answers for each player) gains less than a fifth.
inline constexpr std::size_t chunk_connections = 8;

// Portable: the bookkeeping of a fetch of many chunks over several
// connections at once. Which chunk a connection takes next, the attempts
// each chunk had, the stored bytes received of the total, and when the fetch
// is over. Not synchronised: the fetch holds one lock around every call.
class ChunkFetchLedger {
 public:
  using Clock = std::chrono::steady_clock;

  // After an answer with an HTTP error status the server is given this long
  // (times the attempts so far) before the chunk is asked for again.
  static constexpr std::chrono::milliseconds status_retry_pause{500};

  explicit ChunkFetchLedger(const std::vector<std::uint64_t>& stored_sizes);

  struct Turn {
    enum Kind { fetch, wait, finished };
    Kind kind = finished;
    std::size_t chunk = 0;     // fetch: the chunk to ask for
    Clock::time_point until;   // wait: no chunk is ready before then
  };
  // What a connection does next: fetch a chunk (first the ones tried again,
  // then the others in their order), wait (every chunk left is under way on
  // another connection, which may give it back, or pausing), or stop (every
  // chunk is fetched, or the fetch failed).
  Turn next(Clock::time_point now);

  // Stored bytes that an attempt of `chunk` received.
  void received(std::size_t chunk, std::uint64_t bytes);
  void fetched(std::size_t chunk);
  // An attempt of `chunk` failed: what it received is taken back, and the
  // chunk waits for another attempt: at once after a broken or stalled
  // transfer (code 0), after a pause after an HTTP error status. After its
  // last attempt, or after 401, 403 or 404, the fetch fails with the
  // failure's message and code 0.
  void failed(std::size_t chunk, const Failure& failure, Clock::time_point now);

  // Every chunk fetched, or the fetch failed.
  bool over() const { return failure_.has_value() || fetched_ == chunks_.size(); }
  const std::optional<Failure>& failure() const { return failure_; }
  std::uint64_t done() const { return done_; }
  std::uint64_t total() const { return total_; }

 private:
  enum class State { waiting, under_way, fetched };
  struct Chunk {
    std::uint64_t stored = 0;
    std::uint64_t received = 0;
    int attempts = 0;
    State state = State::waiting;
    Clock::time_point ready;
  };

  Chunk& under_way(std::size_t chunk);

  std::vector<Chunk> chunks_;
  std::deque<std::size_t> waiting_;
  std::size_t fetched_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
  std::optional<Failure> failure_;
};

}  // namespace zeltar
