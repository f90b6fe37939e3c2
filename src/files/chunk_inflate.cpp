#include "files/chunk_inflate.h"

#include <zlib.h>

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

}  // namespace zeltar
