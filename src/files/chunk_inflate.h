#pragma once

#include <cstddef>
#include <string>

namespace zeltar {

// A stored chunk back to its raw bytes: one complete raw deflate stream that
// gives exactly `raw_size` bytes and nothing after it. Never produces more
// than `raw_size` bytes; anything else raises "Chunk data is damaged".
// Whether the bytes are the right ones is the caller's digest check.
std::string inflate_chunk(const std::string& stored, std::size_t raw_size);

}  // namespace zeltar
