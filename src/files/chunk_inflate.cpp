#include "files/chunk_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "base/failure.h"
#include "base/unique_any.h"

namespace zeltar {
namespace {

inline void end_inflate(z_stream* stream) noexcept { inflateEnd(stream); }
using unique_inflate = unique_any<z_stream*, &end_inflate>;

}  // namespace

std::string inflate_chunk(const std::string& stored, std::size_t raw_size) {
  constexpr std::size_t most = std::numeric_limits<uInt>::max();
  if (stored.empty() || stored.size() > most || raw_size > most) {
    throw Failure("Chunk data is damaged");
  }
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw Failure("Chunk data is damaged");
  unique_inflate owner(&stream);
  // A stream that runs on past this room never reaches its end.
  std::string raw(raw_size, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
  stream.avail_in = static_cast<uInt>(stored.size());
  stream.next_out = reinterpret_cast<Bytef*>(raw.data());
  stream.avail_out = static_cast<uInt>(raw.size());
  const int status = inflate(&stream, Z_FINISH);
  if (status != Z_STREAM_END || stream.avail_in != 0 || stream.total_out != raw_size) {
    throw Failure("Chunk data is damaged");
  }
  return raw;
}

std::string inflate_bounded(const std::string& stored, std::size_t limit) {
  constexpr std::size_t most = std::numeric_limits<uInt>::max();
  if (stored.empty() || stored.size() > most || limit >= most) {
    throw Failure("Compressed data is damaged");
  }
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw Failure("Compressed data is damaged");
  unique_inflate owner(&stream);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
  stream.avail_in = static_cast<uInt>(stored.size());
  // One byte of room past the limit shows a stream that would run beyond it;
  // the room grows only as the stream fills it, so a small stream costs
  // little whatever the limit.
  const std::size_t room_limit = limit + 1;
  std::string raw(std::min(room_limit, std::max<std::size_t>(stored.size() * 4, 65536)), '\0');
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(raw.data()) + stream.total_out;
    stream.avail_out = static_cast<uInt>(raw.size() - stream.total_out);
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) break;
    if (status != Z_OK && status != Z_BUF_ERROR) throw Failure("Compressed data is damaged");
    if (stream.avail_out != 0) {
      // Room left but no progress: the stream was cut short.
      if (status == Z_BUF_ERROR || stream.avail_in == 0) {
        throw Failure("Compressed data is damaged");
      }
      continue;
    }
    if (raw.size() >= room_limit) throw Failure("Compressed data is too large");
    raw.resize(std::min(room_limit, raw.size() * 2));
  }
  if (stream.total_out > limit) throw Failure("Compressed data is too large");
  if (stream.avail_in != 0) throw Failure("Compressed data is damaged");
  raw.resize(stream.total_out);
  return raw;
}

}  // namespace zeltar
