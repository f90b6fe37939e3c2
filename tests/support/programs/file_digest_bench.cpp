// Times a file's digest inside the process, so that Wine's start-up is not
// counted, through one FileHasher for every round as the setup's checks use
// it: file_digest_bench.exe FILE [sha256|sha1] [ROUNDS]
// Prints "seconds <best round> digest <hex> memory_64MiB_seconds <t>
// all_seconds <t>": the best round, the same hash over 64 MiB already in
// memory (no file reading), and the time of all the work, so that the caller
// can tell Wine's start-up apart.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/failure.h"
#include "trust/hash.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: file_digest_bench FILE [sha256|sha1] [ROUNDS]\n");
    return 2;
  }
  const std::string name = argc > 2 ? argv[2] : "sha256";
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const auto begin = std::chrono::steady_clock::now();
  try {
    double best = 1e30;
    std::string digest;
    zeltar::FileHasher hasher(name);
    for (int round = 0; round < rounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      digest = hasher.digest(argv[1]);
      const double elapsed = seconds_since(start);
      if (elapsed < best) best = elapsed;
    }
    const zeltar::Bytes memory(64 << 20, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    zeltar::hash_bytes(memory, name);
    const double memory_seconds = seconds_since(start);
    std::printf("seconds %.4f digest %s memory_64MiB_seconds %.4f all_seconds %.4f\n", best,
                digest.c_str(), memory_seconds, seconds_since(begin));
    return 0;
  } catch (const zeltar::Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
