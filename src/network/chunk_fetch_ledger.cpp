#include "network/chunk_fetch_ledger.h"

#include <algorithm>
#include <stdexcept>

#include "network/retry_policy.h"

namespace zeltar {

ChunkFetchLedger::ChunkFetchLedger(const std::vector<std::uint64_t>& stored_sizes) {
  chunks_.reserve(stored_sizes.size());
  for (std::size_t i = 0; i < stored_sizes.size(); ++i) {
    chunks_.push_back({stored_sizes[i], 0, 0, State::waiting, {}});
    waiting_.push_back(i);
    total_ += stored_sizes[i];
  }
}

ChunkFetchLedger::Turn ChunkFetchLedger::next(Clock::time_point now) {
  if (over()) return {Turn::finished, 0, {}};
  Clock::time_point until = Clock::time_point::max();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    Chunk& chunk = chunks_[*it];
    if (chunk.ready <= now) {
      const std::size_t index = *it;
      waiting_.erase(it);
      chunk.state = State::under_way;
      ++chunk.attempts;
      return {Turn::fetch, index, {}};
    }
    until = std::min(until, chunk.ready);
  }
  return {Turn::wait, 0, until};
}

ChunkFetchLedger::Chunk& ChunkFetchLedger::under_way(std::size_t chunk) {
  if (chunk >= chunks_.size() || chunks_[chunk].state != State::under_way) {
    throw std::logic_error("chunk is not under way");
  }
  return chunks_[chunk];
}

void ChunkFetchLedger::received(std::size_t chunk, std::uint64_t bytes) {
  Chunk& entry = under_way(chunk);
  entry.received += bytes;
  done_ += bytes;
}

void ChunkFetchLedger::fetched(std::size_t chunk) {
  Chunk& entry = under_way(chunk);
  entry.state = State::fetched;
  // A chunk counts as its stored size, whatever its attempt reported.
  done_ += entry.stored - entry.received;
  entry.received = entry.stored;
  ++fetched_;
}

void ChunkFetchLedger::failed(std::size_t chunk, const Failure& failure, Clock::time_point now) {
  Chunk& entry = under_way(chunk);
  done_ -= entry.received;
  entry.received = 0;
  entry.state = State::waiting;
  if (failure_) return;
  if (ends_retries(failure.code) || entry.attempts >= transfer_attempts) {
    failure_.emplace(failure.message, 0);
    return;
  }
  entry.ready = now + (failure.code > 0 ? status_retry_pause * entry.attempts
                                        : std::chrono::milliseconds(0));
  waiting_.push_front(chunk);
}

}  // namespace zeltar
