// The chunker over a stream read in pieces of any size, as the publisher
// reads a package's files and the setup reads installed ones. Input: eight
// bytes that choose the stream's length and the read sizes, a flag byte, then
// the pattern the stream repeats (mixed with noise when the flag's low bit is
// set, so that cuts fall where the content puts them, not only at the
// maximum). The cuts must be the ones the length rule gives over the whole
// stream, whatever the read sizes; every chunk but the last lies within the
// bounds, and the chunks make up the stream.

#include <algorithm>
#include <vector>

#include "files/content_chunker.h"
#include "fuzz_support.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

namespace {

constexpr std::size_t minimum = 16 * 1024, maximum = 256 * 1024;
// Past the chunker's own buffer of four maxima, so that its refills are met.
constexpr std::size_t longest_stream = 5 * maximum;

std::vector<unsigned char> make_stream(std::size_t length, bool noisy, const std::string& pattern,
                                       std::uint64_t seed) {
  std::vector<unsigned char> stream(length);
  if (!pattern.empty()) {
    for (std::size_t i = 0; i < length; ++i) {
      stream[i] = static_cast<unsigned char>(pattern[i % pattern.size()]);
    }
  }
  if (noisy) {
    std::uint64_t state = seed, noise = 0;
    for (std::size_t i = 0; i < length; ++i) {
      if (i % 8 == 0) noise = next_random(state);
      stream[i] ^= static_cast<unsigned char>(noise >> (8 * (i % 8)));
    }
  }
  return stream;
}

using Cuts = std::vector<std::size_t>;

// The cuts made of the stream read in pieces of 1 to `largest_read` bytes;
// each chunk must hold the stream's own bytes at its place.
Cuts cut_in_reads(const std::vector<unsigned char>& stream, std::uint64_t seed,
                  std::size_t largest_read) {
  Cuts lengths;
  std::size_t position = 0, chunked = 0;
  std::uint64_t state = seed;
  cut_chunks(
      [&](unsigned char* buffer, std::size_t capacity) -> std::size_t {
        ZELTAR_FUZZ_EXPECT(capacity > 0, "a read of no room");
        const std::size_t wanted = 1 + next_random(state) % largest_read;
        const std::size_t count = std::min({wanted, capacity, stream.size() - position});
        std::copy_n(stream.data() + position, count, buffer);
        position += count;
        return count;
      },
      [&](const unsigned char* data, std::size_t size) {
        lengths.push_back(size);
        ZELTAR_FUZZ_EXPECT(size <= stream.size() - chunked &&
                               std::equal(data, data + size, stream.data() + chunked),
                           "a chunk that is not the stream's bytes at " + std::to_string(chunked));
        chunked += size;
      });
  ZELTAR_FUZZ_EXPECT(position == stream.size(), "the stream was not read to its end");
  ZELTAR_FUZZ_EXPECT(chunked == stream.size(), "the chunks do not make up the stream");
  return lengths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader input(data, size);
  const std::uint64_t choice = input.number(8);
  const bool noisy = (input.number(1) & 1) != 0;
  const std::string pattern = input.rest();
  // Without noise the pattern itself is the stream, unless it asks for more.
  const std::size_t length =
      noisy || (choice & 1) ? static_cast<std::size_t>(choice >> 8) % (longest_stream + 1)
                            : pattern.size();
  const std::vector<unsigned char> stream = make_stream(length, noisy, pattern, choice);

  // The length rule applied from the start of each chunk, given all the rest
  // or only chunk_maximum bytes of it: the same cut either way.
  Cuts expected;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t rest = stream.size() - at;
    const std::size_t cut = chunk_length(stream.data() + at, rest);
    ZELTAR_FUZZ_EXPECT(cut == chunk_length(stream.data() + at, std::min(rest, maximum)),
                       "the cut looked beyond chunk_maximum bytes at " + std::to_string(at));
    ZELTAR_FUZZ_EXPECT(cut >= 1 && cut <= rest && cut <= maximum, std::to_string(cut));
    ZELTAR_FUZZ_EXPECT(cut >= minimum || cut == rest, std::to_string(cut));
    if (rest <= minimum) ZELTAR_FUZZ_EXPECT(cut == rest, std::to_string(cut));
    expected.push_back(cut);
    at += cut;
  }

  // Reads of one size class per input, from single bytes to more than the
  // chunker's buffer holds.
  const std::size_t largest_reads[] = {stream.size() <= maximum ? 7u : 4096u, 4096u, 2 * maximum,
                                       8 * maximum};
  const std::size_t largest_read = largest_reads[(choice >> 4) & 3];
  ZELTAR_FUZZ_EXPECT(cut_in_reads(stream, choice, largest_read) == expected,
                     "cuts depend on reads of up to " + std::to_string(largest_read) + " bytes");
  return 0;
}
