#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zeltar {

// Content-defined chunking of a file's raw bytes: a rolling gear hash picks
// the cut points, so an insertion moves only the chunks around it and every
// later chunk keeps its bytes and its digest. The method's name and sizes are
// part of the published format (a manifest records them); a change of the
// table or the rule needs a new name, or reuse is silently lost.
inline constexpr char chunking_method[] = "gear-cdc-1";
inline constexpr std::size_t chunk_minimum = 16 * 1024;
inline constexpr std::size_t chunk_average = 64 * 1024;
inline constexpr std::size_t chunk_maximum = 256 * 1024;

// The length of the chunk that begins at `data`. `available` is the rest of
// the file, or at least chunk_maximum bytes of it; a rest of at most
// chunk_minimum bytes is one chunk.
std::size_t chunk_length(const unsigned char* data, std::size_t available);

// Cuts a stream into chunks. `read` fills up to `capacity` bytes and returns
// how many, 0 at the end; `chunk` receives each chunk in order. The cut points
// do not depend on how the reads are sized.
void cut_chunks(const std::function<std::size_t(unsigned char* buffer, std::size_t capacity)>& read,
                const std::function<void(const unsigned char* data, std::size_t size)>& chunk);

}  // namespace zeltar
