// A stored chunk as the chunk store serves it, inflated to the raw size its
// manifest states, and the same bytes as a stored content manifest, inflated
// up to a limit. Input: the raw size (the limit) in three bytes, then the
// stored bytes. Judged against zlib's own inflate of the same bytes, fed a
// byte at a time into room for one byte more than the size: a chunk is
// accepted exactly when that gives one whole stream that ends with the input
// and makes the stated size; a bounded stream exactly when it gives such a
// stream of at most the limit, and it is "too large" only when it would
// give more; both with zlib's bytes.

#include <zlib.h>

#include <optional>
#include <utility>

#include "files/chunk_inflate.h"
#include "fuzz_support.h"
#include "support/zip_builder.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

namespace {

constexpr std::size_t largest_size = 2 * 256 * 1024;

struct Reference {
  bool whole = false;       // one stream, ended with the input
  bool overflowed = false;  // gave more than the size
  std::string out;
};

Reference reference_inflate(const std::string& stored, std::size_t size) {
  Reference result;
  z_stream stream{};
  ZELTAR_FUZZ_EXPECT(inflateInit2(&stream, -MAX_WBITS) == Z_OK, "zlib could not start");
  std::string out(size + 1, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = Z_OK;
  std::size_t fed = 0;
  while (status == Z_OK && fed < stored.size()) {
    stream.avail_in = 1;
    ++fed;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR) break;  // no room left: more than the size
  }
  result.whole = status == Z_STREAM_END && fed == stored.size() && stream.avail_in == 0;
  result.overflowed = stream.total_out > size;
  out.resize(stream.total_out);
  inflateEnd(&stream);
  result.out = std::move(out);
  return result;
}

void expect_bounded(const std::string& stored, std::size_t limit, const Reference& expected) {
  std::optional<std::string> raw;
  try {
    raw = inflate_bounded(stored, limit);
  } catch (const Failure& failure) {
    // Past the limit zlib may meet damage before the room runs out: either
    // refusal is true then. Within it, only damage is.
    if (expected.overflowed) {
      expect_message(failure, {"Compressed data is too large", "Compressed data is damaged"});
    } else {
      expect_message(failure, {"Compressed data is damaged"});
    }
  }
  const bool acceptable = expected.whole && !expected.overflowed;
  ZELTAR_FUZZ_EXPECT(raw.has_value() == acceptable,
                     raw ? "accepted a stream zlib finds damaged or too large"
                         : "refused a whole stream within the limit");
  if (raw) ZELTAR_FUZZ_EXPECT(*raw == expected.out, "other bytes than zlib's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader input(data, size);
  // Mostly sizes below 64 KiB, where the rule's edges are met quickly; with
  // the top bit set, any size up to two chunk maxima.
  const auto field = static_cast<std::size_t>(input.number(3));
  const std::size_t raw_size =
      field & 0x800000 ? (field & 0x7fffff) % (largest_size + 1) : field & 0xffff;
  const std::string stored = input.rest();
  const Reference reference = reference_inflate(stored, raw_size);
  expect_bounded(stored, raw_size, reference);
  std::optional<std::string> expected;
  if (reference.whole && reference.out.size() == raw_size) expected = reference.out;

  std::optional<std::string> raw;
  try {
    raw = inflate_chunk(stored, raw_size);
  } catch (const Failure& failure) {
    expect_message(failure, {"Chunk data is damaged"});
  }
  ZELTAR_FUZZ_EXPECT(raw.has_value() == expected.has_value(),
                     raw ? "accepted what zlib finds damaged" : "refused a whole stream");
  if (!raw) return 0;
  ZELTAR_FUZZ_EXPECT(raw->size() == raw_size, std::to_string(raw->size()));
  ZELTAR_FUZZ_EXPECT(*raw == *expected, "other bytes than zlib's");
  // The same bytes stored anew, as the publisher stores a chunk, come back too;
  // with one byte more or less expected, never.
  const std::string again = testing::raw_deflate(*raw, 6);
  ZELTAR_FUZZ_EXPECT(inflate_chunk(again, raw_size) == *raw, "a stored chunk does not come back");
  ZELTAR_FUZZ_EXPECT(inflate_bounded(again, raw_size) == *raw,
                     "a bounded stream does not come back");
  if (raw_size > 0) {
    try {
      inflate_bounded(again, raw_size - 1);
      broken("a stream passed a limit below its size", std::to_string(raw_size));
    } catch (const Failure& failure) {
      expect_message(failure, {"Compressed data is too large"});
    }
  }
  for (const std::size_t other : {raw_size + 1, raw_size - 1}) {
    if (other > raw_size + 1) continue;  // no size below zero
    try {
      inflate_chunk(again, other);
      broken("a chunk inflated to another size", std::to_string(other));
    } catch (const Failure& failure) {
      expect_message(failure, {"Chunk data is damaged"});
    }
  }
  return 0;
}
