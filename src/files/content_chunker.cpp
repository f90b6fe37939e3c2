#include "files/content_chunker.h"

#include <array>
#include <cstring>
#include <vector>

namespace zeltar {
namespace {

// The gear table: 256 values of splitmix64 from a fixed seed, so both
// programs, and every later version of them, cut at the same places.
constexpr std::array<std::uint64_t, 256> make_gear_table() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = 0x5a454c544152'0001ULL;
  for (auto& value : table) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    value = z ^ (z >> 31);
  }
  return table;
}
constexpr std::array<std::uint64_t, 256> gear = make_gear_table();

// The hash shifts left, so only its top bits see the last 64 bytes; the
// masks test those. Before the average size a cut is four times rarer, after
// it four times likelier than the average alone would make it, which keeps
// most chunks near the average.
constexpr int average_bits = 16;
static_assert(std::size_t{1} << average_bits == chunk_average);
constexpr std::uint64_t top_bits(int count) { return ~std::uint64_t{0} << (64 - count); }
constexpr std::uint64_t strict_mask = top_bits(average_bits + 2);
constexpr std::uint64_t loose_mask = top_bits(average_bits - 2);

}  // namespace

std::size_t chunk_length(const unsigned char* data, std::size_t available) {
  if (available <= chunk_minimum) return available;
  const std::size_t limit = available < chunk_maximum ? available : chunk_maximum;
  const std::size_t normal = limit < chunk_average ? limit : chunk_average;
  std::uint64_t hash = 0;
  std::size_t i = chunk_minimum;
  for (; i < normal; ++i) {
    hash = (hash << 1) + gear[data[i]];
    if ((hash & strict_mask) == 0) return i + 1;
  }
  for (; i < limit; ++i) {
    hash = (hash << 1) + gear[data[i]];
    if ((hash & loose_mask) == 0) return i + 1;
  }
  return limit;
}

void cut_chunks(const std::function<std::size_t(unsigned char*, std::size_t)>& read,
                const std::function<void(const unsigned char*, std::size_t)>& chunk) {
  // Several chunks' worth, so the unread rest is moved down rarely.
  std::vector<unsigned char> buffer(4 * chunk_maximum);
  std::size_t begin = 0, end = 0;
  bool at_end = false;
  for (;;) {
    while (!at_end && end - begin < chunk_maximum) {
      if (end == buffer.size()) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
      }
      const std::size_t got = read(buffer.data() + end, buffer.size() - end);
      if (got == 0) at_end = true;
      end += got;
    }
    if (begin == end) return;
    const std::size_t length = chunk_length(buffer.data() + begin, end - begin);
    chunk(buffer.data() + begin, length);
    begin += length;
  }
}

}  // namespace zeltar
