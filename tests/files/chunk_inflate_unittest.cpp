/*
 * Checks two raw-deflate readers against streams made on the spot with zlib: inflate_chunk, which
 * is told the exact raw size, and inflate_bounded, which is told only an upper limit. The good
 * streams come from deflated(), and the refusal tables cut them, add bytes at either end or
 * misstate their size. A refusal is compared by its message, so the wording is fixed here too: the
 * bounded reader tells too large from damaged, while the chunk reader has one message for both.
 */
#include "files/chunk_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "support/test_support.h"

namespace zeltar {
namespace {

using testing::failure_of;

// A raw deflate stream of `raw`, as the publisher stores a chunk.
std::string deflated(const std::string& raw, int level = 9) {
  z_stream stream{};
  // Negative window bits make zlib write a raw stream, without header or checksum. The rows below
  // that put a zlib header in front depend on this.
  deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  // deflateBound leaves no room for the stored blocks of a tiny input.
  std::string out(deflateBound(&stream, raw.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // A single call can finish the stream only because the output has room for all of it.
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(ChunkInflate, GivesBackExactlyTheRawBytes) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "chunk " + std::to_string(i) + "\n";
  EXPECT_EQ(inflate_chunk(deflated(text), text.size()), text);
  // Level 0 stores the bytes in plain blocks, so here the stream is longer than the text it gives
  // back.
  EXPECT_EQ(inflate_chunk(deflated(text, 0), text.size()), text);
  EXPECT_EQ(inflate_chunk(deflated("x"), 1), "x");
}

TEST(ChunkInflate, RefusesStreamsThatDoNotGiveTheStatedBytes) {
  const std::string raw(100000, 'z');
  const std::string stored = deflated(raw);
  // The rows one below and one above 100000 make raw_size an exact demand, not a limit. A first
  // byte of 0xff announces block type 3, which deflate reserves, so that row fails at its first
  // block.
  const struct {
    const char* name;
    std::string stored;
    std::size_t raw_size;
  } cases[] = {
      {"nothing stored", "", raw.size()},
      {"more bytes than stated", stored, raw.size() - 1},
      {"fewer bytes than stated", stored, raw.size() + 1},
      {"cut short", stored.substr(0, stored.size() - 1), raw.size()},
      {"bytes after the stream", stored + "!", raw.size()},
      {"a zlib wrapper around it", std::string("\x78\xda", 2) + stored, raw.size()},
      {"not deflate at all", std::string(64, '\xff'), raw.size()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { inflate_chunk(c.stored, c.raw_size); }), "Chunk data is damaged")
        << c.name;
  }
}

// A stream of unstated size is taken up to its limit, however its raw bytes
// compare with the room it starts in.
TEST(BoundedInflate, GivesBackTheRawBytesUpToTheLimit) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "entry " + std::to_string(i) + "\n";
  // Empty raw data still makes a stream of a few bytes, so a limit of 0 must accept it. The last
  // row has 70001 bytes, more than the 65535 one stored block can hold, so at level 0 it spans
  // several blocks.
  const struct {
    const char* name;
    std::string raw;
    std::size_t limit;
  } cases[] = {
      {"far below the limit", text, 64ull * 1024 * 1024},
      {"exactly the limit", text, text.size()},
      {"one byte", "x", 1},
      {"nothing at all", "", 0},
      {"incompressible", std::string(1, '\0') + std::string(70000, '\xa5'), 70001},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inflate_bounded(deflated(c.raw), c.limit), c.raw) << c.name;
    EXPECT_EQ(inflate_bounded(deflated(c.raw, 0), c.limit), c.raw) << c.name << ", stored";
  }
}

TEST(BoundedInflate, RefusesStreamsBeyondTheLimitOrDamaged) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "entry " + std::to_string(i) + "\n";
  const std::string stored = deflated(text);
  // Deflate shrinks a run by about 1000 to 1, so 50 MiB of zeros becomes roughly 50 KB. The stream
  // itself is far below the 1 MiB limit; only counting the output can refuse it.
  const std::string zeros = deflated(std::string(50 * 1024 * 1024, '\0'));
  // In the row with a second stream the limit has room for the 4 bytes of "more" as well, so what
  // is refused is the trailing data and not the size.
  const struct {
    const char* name;
    std::string stored;
    std::size_t limit;
    const char* message;
  } cases[] = {
      {"one byte over the limit", stored, text.size() - 1, "Compressed data is too large"},
      {"far over the limit", stored, 1000, "Compressed data is too large"},
      {"a small stream of many bytes", zeros, 1024 * 1024, "Compressed data is too large"},
      {"nothing stored", "", text.size(), "Compressed data is damaged"},
      {"cut short", stored.substr(0, stored.size() - 1), text.size(),
       "Compressed data is damaged"},
      {"cut in half", stored.substr(0, stored.size() / 2), text.size(),
       "Compressed data is damaged"},
      {"bytes after the stream", stored + "!", text.size(), "Compressed data is damaged"},
      {"a second stream after it", stored + deflated("more"), text.size() + 4,
       "Compressed data is damaged"},
      {"a zlib wrapper around it", std::string("\x78\xda", 2) + stored, text.size(),
       "Compressed data is damaged"},
      {"not deflate at all", std::string(64, '\xff'), text.size(), "Compressed data is damaged"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { inflate_bounded(c.stored, c.limit); }), c.message) << c.name;
  }
}

}  // namespace
}  // namespace zeltar
