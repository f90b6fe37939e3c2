#pragma once

// Bytes stored the way the publisher stores a chunk or a manifest: one raw
// deflate stream, made by zlib itself so that targets never judge the
// product by its own writer.

#include <zlib.h>

#include <string>

#include "fuzz_support.h"

namespace zeltar::fuzzing {

inline std::string deflate_raw(const std::string& raw, int level) {
  z_stream stream{};
  ZELTAR_FUZZ_EXPECT(
      deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK,
      "zlib could not start");
  std::string out(deflateBound(&stream, raw.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  ZELTAR_FUZZ_EXPECT(status == Z_STREAM_END, "zlib could not deflate");
  return out;
}

}  // namespace zeltar::fuzzing
