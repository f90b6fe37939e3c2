#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "base/failure.h"

namespace zeltar {

// How a transfer from the server is tried again: three attempts, none after
// an answer that another attempt cannot change, with a pause that grows with
// each attempt and ends at once on cancellation.
inline constexpr int transfer_attempts = 3;

inline bool ends_retries(std::int32_t status) {
  return status == 401 || status == 403 || status == 404;
}

inline void pause_before_retry(int attempt, std::chrono::milliseconds per_attempt,
                               const std::atomic<bool>& cancel) {
  constexpr auto step = std::chrono::milliseconds(100);
  for (auto waited = std::chrono::milliseconds(0); waited < per_attempt * (attempt + 1);
       waited += step) {
    throw_if_cancelled(cancel);
    std::this_thread::sleep_for(step);
  }
}

}  // namespace zeltar
