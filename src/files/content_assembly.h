#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zeltar {

// A file to write: its relative name, and the size and SHA-256 it must have.
struct AssembledFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
};

using ByteSink = std::function<void(const unsigned char* data, std::size_t size)>;

// Writes a tree below `destination` from pieces instead of an archive, with
// extraction's care: every name passes the same gate and the same model of
// the unpacked tree (a file and a folder of one name are refused), sizes
// count against the same limits, and files are created new, never through
// what is there. `fill(i, sink)` hands file i's bytes to `sink` in order;
// each file's size and SHA-256 are checked as it is written ("Assembled file
// does not match its digest"). Cancellation is checked before each file.
// On failure what was written stays; removing it is the caller's business.
void assemble_tree(const std::filesystem::path& destination,
                   const std::vector<std::string>& directories,
                   const std::vector<AssembledFile>& files,
                   const std::function<void(std::size_t index, const ByteSink& sink)>& fill,
                   const std::atomic<bool>& cancel);

}  // namespace zeltar
