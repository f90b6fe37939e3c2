#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "network/network.h"

namespace zeltar {

// Progress as the user sees it only rises: when a transfer is tried again and
// its count falls back, the most it reached stands until the count passes it.
// Empty when `progress` is.
inline DownloadProgress rising_progress(DownloadProgress progress) {
  if (!progress) return {};
  struct Reached {
    bool any = false;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
  };
  return [progress = std::move(progress), reached = std::make_shared<Reached>()](
             std::uint64_t done, std::uint64_t total) {
    if (reached->any && reached->total == total && done <= reached->done) return;
    *reached = {true, done, total};
    progress(done, total);
  };
}

}  // namespace zeltar
