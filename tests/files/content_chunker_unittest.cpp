#include "files/content_chunker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zeltar {
namespace {

// Bytes that look like nothing, the same on every run (xorshift64).
std::string noise(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = seed;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

// The chunks of `bytes`, read through pieces of at most `piece` bytes.
std::vector<std::string> chunks_of(const std::string& bytes, std::size_t piece = 65536) {
  std::size_t offset = 0;
  std::vector<std::string> chunks;
  cut_chunks(
      [&](unsigned char* buffer, std::size_t capacity) {
        const std::size_t count = std::min({piece, capacity, bytes.size() - offset});
        std::copy_n(bytes.data() + offset, count, buffer);
        offset += count;
        return count;
      },
      [&](const unsigned char* data, std::size_t size) {
        chunks.emplace_back(reinterpret_cast<const char*>(data), size);
      });
  return chunks;
}

std::vector<std::size_t> sizes_of(const std::vector<std::string>& chunks) {
  std::vector<std::size_t> sizes;
  for (const auto& chunk : chunks) sizes.push_back(chunk.size());
  return sizes;
}

// How many chunks of `after` do not occur in `before`.
std::size_t new_chunks(const std::vector<std::string>& before,
                       const std::vector<std::string>& after) {
  const std::set<std::string> known(before.begin(), before.end());
  return std::count_if(after.begin(), after.end(),
                       [&](const std::string& chunk) { return !known.count(chunk); });
}

TEST(ContentChunker, SmallFilesAreOneChunkAndNothingIsLost) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"empty", "", {}},
      {"one byte", "x", {1}},
      {"exactly the minimum", noise(16384, 1), {16384}},
      {"one past the minimum", noise(16385, 2), {16385}},
      {"a run of zeros", std::string(600 * 1024, '\0'), {262144, 262144, 90112}},
      {"a run of one letter", std::string(512 * 1024, 'a'), {262144, 262144}},
      {"a run of 0xFF", std::string(300 * 1024, '\xFF'), {262144, 45056}},
  };
  for (const auto& c : cases) EXPECT_EQ(sizes_of(chunks_of(c.bytes)), c.sizes) << c.name;
}

// Varied content: every chunk but the last lies within the bounds, the chunks
// put together give the file back, and their sizes gather near the average.
TEST(ContentChunker, ChunksStayWithinTheirBoundsAndRebuildTheFile) {
  const std::string bytes = noise(8 * 1024 * 1024 + 12345, 3);
  const auto chunks = chunks_of(bytes);
  std::string joined;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i + 1 < chunks.size()) {
      EXPECT_GE(chunks[i].size(), chunk_minimum) << i;
    }
    EXPECT_LE(chunks[i].size(), chunk_maximum) << i;
    joined += chunks[i];
  }
  EXPECT_TRUE(joined == bytes);
  const std::size_t mean = bytes.size() / chunks.size();
  EXPECT_GT(mean, 48u * 1024);
  EXPECT_LT(mean, 112u * 1024);
}

// Reads of any size, down to single bytes, give the same cut points.
TEST(ContentChunker, CutPointsDoNotDependOnTheReads) {
  const std::string bytes = noise(2 * 1024 * 1024 + 7, 4);
  const auto reference = sizes_of(chunks_of(bytes, bytes.size()));
  for (std::size_t piece : {std::size_t{1}, std::size_t{4095}, chunk_maximum - 1, chunk_maximum,
                            std::size_t{3 * 1024 * 1024}}) {
    EXPECT_EQ(sizes_of(chunks_of(bytes, piece)), reference) << piece;
  }
}

// A change moves only the chunks around it; every other chunk keeps its bytes.
TEST(ContentChunker, AnEditChangesOnlyTheChunksAroundIt) {
  const std::string original = noise(6 * 1024 * 1024, 5);
  const std::string inserted = noise(4096, 6);
  const struct {
    const char* name;
    std::string edited;
  } cases[] = {
      {"4 KiB inserted near the start", original.substr(0, 1000) + inserted + original.substr(1000)},
      {"4 KiB inserted in the middle",
       original.substr(0, 3000000) + inserted + original.substr(3000000)},
      {"4 KiB removed in the middle", original.substr(0, 3000000) + original.substr(3004096)},
      {"one byte changed", original.substr(0, 2000000) + "!" + original.substr(2000001)},
      {"appended at the end", original + inserted},
  };
  const auto before = chunks_of(original);
  for (const auto& c : cases) {
    const auto after = chunks_of(c.edited);
    EXPECT_LE(new_chunks(before, after), 2u) << c.name;
    EXPECT_LE(new_chunks(after, before), 2u) << c.name;
  }
}

// The cut points are part of the published format: manifests of earlier
// releases name chunks cut this way. If this changes, the method needs a new
// name.
TEST(ContentChunker, TheCutPointsOfAFixedInputStayTheSame) {
  EXPECT_EQ(std::string(chunking_method), "gear-cdc-1");
  EXPECT_EQ(sizes_of(chunks_of(noise(1024 * 1024, 7))),
            (std::vector<std::size_t>{104617, 50426, 82617, 66600, 78926, 66088, 108909, 68631,
                                      71783, 79474, 70462, 86120, 70880, 43043}));
}

}  // namespace
}  // namespace zeltar
