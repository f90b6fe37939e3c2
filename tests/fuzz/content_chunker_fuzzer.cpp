// The chunker over a stream read in pieces of any size, as the publisher
// reads a package's files and the setup reads installed ones. Input: eight
// bytes that choose the stream's length and the read sizes, a flag byte, then
// the pattern the stream repeats (mixed with noise when the flag's low bit is
// set, so that cuts fall where the content puts them, not only at the
// maximum). The cuts must be the ones the length rule gives over the whole
// stream, whatever the read sizes; every chunk but the last lies within the
// bounds, and the chunks make up the stream.

#include <vector>

#include "files/content_chunker.h"
#include "fuzz_support.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

namespace {

constexpr std::size_t minimum = 16 * 1024, maximum = 256 * 1024;
constexpr std::size_t longest_stream = 5 * maximum / 2;

std::uint64_t next_random(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::vector<unsigned char> make_stream(std::size_t length, bool noisy, const std::string& pattern,
                                       std::uint64_t seed) {
  std::vector<unsigned char> stream(length);
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char byte = pattern.empty() ? 0 : static_cast<unsigned char>(pattern[i % pattern.size()]);
    if (noisy) byte ^= static_cast<unsigned char>(next_random(state));
    stream[i] = byte;
  }
  return stream;
}

using Cuts = std::vector<std::size_t>;

Cuts cut_in_reads(const std::vector<unsigned char>& stream, std::uint64_t seed,
                  std::size_t largest_read, std::vector<unsigned char>& joined) {
  Cuts lengths;
  std::size_t position = 0;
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
        joined.insert(joined.end(), data, data + size);
      });
  ZELTAR_FUZZ_EXPECT(position == stream.size(), "the stream was not read to its end");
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

  // Reads of every size from one byte to more than a buffer holds.
  const std::size_t largest_reads[] = {1 + static_cast<std::size_t>(choice % 7),
                                       1 + static_cast<std::size_t>(choice >> 16) % (2 * maximum),
                                       8 * maximum};
  for (const std::size_t largest_read : largest_reads) {
    if (largest_read < 8 && stream.size() > 3 * maximum / 2) continue;  // slow, and nothing new
    std::vector<unsigned char> joined;
    const Cuts cuts = cut_in_reads(stream, choice ^ largest_read, largest_read, joined);
    ZELTAR_FUZZ_EXPECT(cuts == expected, "cuts depend on reads of up to " +
                                             std::to_string(largest_read) + " bytes");
    ZELTAR_FUZZ_EXPECT(joined == stream, "the chunks do not make up the stream");
  }
  return 0;
}
