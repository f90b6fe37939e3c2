// How the benchmarks' step programs time a step: one line per step,
// "<step> calls <n> ms <total> us_per_call <average>", with the name padded
// to `width`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>

template <typename Step>
void time_step(const char* name, std::size_t calls, Step&& step, int width = 28) {
  const auto start = std::chrono::steady_clock::now();
  step();
  const std::chrono::duration<double, std::milli> elapsed =
      std::chrono::steady_clock::now() - start;
  std::printf("%-*s calls %6zu ms %9.1f us_per_call %8.1f\n", width, name, calls,
              elapsed.count(), calls ? elapsed.count() * 1000 / calls : 0.0);
  std::fflush(stdout);
}
