#include "package/content_sources.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

using testing::TemporaryDirectory;
using testing::write_bytes;

constexpr char sha256_abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

struct SourceCase {
  const char* what;
  std::string installed;  // the bytes of the installed file, now
  std::string cached;     // the cached chunk's bytes, now ("" for none)
  PieceOrigin origin;
  std::uint64_t offset;  // of the local region
  std::string outcome;   // the bytes written, or the failure's message
};

class ContentSourcesTable : public ::testing::TestWithParam<SourceCase> {};

// The plan found "abc" at offset 2 of an installed file, or in the cache;
// what is on disk by the time it is read is the case's.
TEST_P(ContentSourcesTable, AChunkIsWrittenOnlyWithItsDigest) {
  const SourceCase& c = GetParam();
  TemporaryDirectory scratch;
  const fs::path version = scratch.path() / "versions" / "1.0.0-0123456789ab";
  const fs::path cache = scratch.path() / "cache" / "chunks";
  write_bytes(version / "lib" / "data.bin", c.installed);
  if (!c.cached.empty()) write_bytes(cache / sha256_abc, c.cached);
  fs::create_directories(cache);

  const std::vector<InstalledFile> installed = {{version, "lib/data.bin", ""}};
  PlannedFile file{
      "data.bin", 3, sha256_abc, std::nullopt, {{{sha256_abc, 3, 3}, c.origin, {0, c.offset}}}};
  ContentSources sources(installed, cache);
  std::string written;
  std::string outcome;
  const std::atomic<bool> cancel{false};
  try {
    sources.write(
        file,
        [&](const unsigned char* data, std::size_t size) {
          written.append(reinterpret_cast<const char*>(data), size);
        },
        cancel);
    outcome = written;
  } catch (const Failure& failure) {
    outcome = failure.what();
    EXPECT_EQ(written, "") << c.what;
  }
  EXPECT_EQ(outcome, c.outcome) << c.what;
}

constexpr char changed[] = "Local content changed since it was found";

INSTANTIATE_TEST_SUITE_P(
    Table, ContentSourcesTable,
    ::testing::Values(
        SourceCase{"an installed region as found", "xxabcxx", "", PieceOrigin::local, 2, "abc"},
        SourceCase{"an installed region changed since", "xxabdxx", "", PieceOrigin::local, 2,
                   changed},
        SourceCase{"an installed file cut short since", "xxab", "", PieceOrigin::local, 2, changed},
        SourceCase{"a cached chunk", "", "abc", PieceOrigin::cache, 0, "abc"},
        SourceCase{"a cached chunk of other bytes", "", "abd", PieceOrigin::cache, 0, changed},
        SourceCase{"a cached chunk of another size", "", "abcd", PieceOrigin::cache, 0, changed}));

TEST(ContentSources, AWholeCopyHandsTheInstalledBytesForTheAssemblyToCheck) {
  TemporaryDirectory scratch;
  const fs::path version = scratch.path() / "versions" / "1.0.0-0123456789ab";
  const std::string bytes(3 * 1024 * 1024 + 17, 'q');
  write_bytes(version / "big.bin", bytes);
  const std::vector<InstalledFile> installed = {{version, "big.bin", ""}};
  ContentSources sources(installed, scratch.path() / "cache" / "chunks");
  std::string written;
  const std::atomic<bool> cancel{false};
  sources.write(
      PlannedFile{"big.bin", bytes.size(), "", 0, {}},
      [&](const unsigned char* data, std::size_t size) {
        written.append(reinterpret_cast<const char*>(data), size);
      },
      cancel);
  EXPECT_EQ(written, bytes);
}

// A whole copy is judged by the digest of what the assembly writes: the
// source hands at most the file's size, and what it can when it is damaged.
TEST(ContentSources, AWholeCopyHandsAtMostTheFileAndWhatADamagedCopyStillHolds) {
  const std::string bytes = "0123456789";
  const struct {
    const char* what;
    const char* installed;  // nullptr: gone
    std::string handed;
  } cases[] = {
      {"as installed", "0123456789", bytes},
      {"grown since", "0123456789 and more", bytes},
      {"cut short", "01234", "01234"},
      {"gone", nullptr, ""},
      {"a folder now", "", ""},
  };
  for (const auto& c : cases) {
    TemporaryDirectory scratch;
    const fs::path version = scratch.path() / "versions" / "1.0.0-0123456789ab";
    fs::create_directories(version);
    if (c.installed && *c.installed) write_bytes(version / "data.bin", c.installed);
    if (c.installed && !*c.installed) fs::create_directories(version / "data.bin");
    const std::vector<InstalledFile> installed = {{version, "data.bin", ""}};
    ContentSources sources(installed, scratch.path() / "cache" / "chunks");
    std::string handed;
    sources.write(
        PlannedFile{"data.bin", bytes.size(), "", 0, {}},
        [&](const unsigned char* data, std::size_t size) {
          handed.append(reinterpret_cast<const char*>(data), size);
        },
        std::atomic<bool>{false});
    EXPECT_EQ(handed, c.handed) << c.what;
  }
}

}  // namespace
}  // namespace zeltar
