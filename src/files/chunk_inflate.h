#pragma once

#include <cstddef>
#include <string>

namespace zeltar {

// A stored chunk back to its raw bytes: one complete raw deflate stream that
// gives exactly `raw_size` bytes and nothing after it. Never produces more
// than `raw_size` bytes; anything else raises "Chunk data is damaged".
// Whether the bytes are the right ones is the caller's digest check.
std::string inflate_chunk(const std::string& stored, std::size_t raw_size);

// A stored stream whose raw size is not stated (a content manifest): one
// complete raw deflate stream and nothing after it. Refuses with "Compressed
// data is too large" as soon as it would give more than `limit` bytes, and
// with "Compressed data is damaged" when it is not such a stream.
std::string inflate_bounded(const std::string& stored, std::size_t limit);

}  // namespace zeltar
