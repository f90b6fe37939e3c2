#include "package/installed_content.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

using testing::set_last_write_time;
using testing::TemporaryDirectory;
using testing::write_bytes;

// Published SHA-256 values of short texts; a file of at most 16 KiB is one chunk.
constexpr char sha256_abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char sha256_hello[] = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
const std::string sha256_other(64, 'e');

std::string receipt(const nlohmann::json& files) {
  return nlohmann::json{{"version", "1.0.0"}, {"hash", std::string(64, 'f')}, {"files", files}}
      .dump();
}

class InstalledContentTest : public ::testing::Test {
 protected:
  void SetUp() override { root = fs::weakly_canonical(scratch.path()); }

  fs::path version(const std::string& name) { return root / "versions" / name; }

  TemporaryDirectory scratch;
  fs::path root;
};

TEST_F(InstalledContentTest, ReceiptsOfInstalledVersionsOnlyAndTheCachedChunksByName) {
  const InstallationLayout layout(root);
  EXPECT_FALSE(holds_installed_version(layout));

  write_bytes(version(".staging-0123") / "package-receipt.json",
              receipt({{"staged.bin", sha256_other}}));
  write_bytes(version("half-written") / "a.bin", "abc");
  write_bytes(version("damaged") / "package-receipt.json", "{not json");
  EXPECT_FALSE(holds_installed_version(layout));

  write_bytes(
      version("1.0.0-0123456789ab") / "package-receipt.json",
      receipt({{"lib/a.bin", sha256_abc}, {"odd.bin", "ABC"}, {"hello.txt", sha256_hello}}));
  write_bytes(version("1.1.0-0123456789ab") / "package-receipt.json",
              receipt({{"copy-of-a.bin", sha256_abc}, {"new.bin", sha256_other}}));
  EXPECT_TRUE(holds_installed_version(layout));

  const fs::path chunks = root / "cache" / "chunks";
  write_bytes(chunks / sha256_abc, "abc");
  write_bytes(chunks / (std::string(sha256_hello) + ".part"), "hel");
  write_bytes(chunks / "notes.txt", "x");

  const InstalledContent content = find_installed_content(layout, version("1.1.0-0123456789ab"));
  // The version named first comes first; one file per digest; digests that
  // are not lower-case SHA-256 text are passed over.
  ASSERT_EQ(content.files.size(), 3u);
  EXPECT_EQ(content.files[0].directory, version("1.1.0-0123456789ab"));
  EXPECT_EQ(content.files[0].name, "copy-of-a.bin");
  EXPECT_EQ(content.files[1].name, "new.bin");
  EXPECT_EQ(content.files[2].name, "hello.txt");
  EXPECT_EQ(content.local.files.at(sha256_abc), 0u);
  EXPECT_EQ(content.local.files.at(sha256_other), 1u);
  EXPECT_EQ(content.local.files.at(sha256_hello), 2u);
  EXPECT_EQ(content.local.cached, std::set<std::string>{sha256_abc});
}

TEST_F(InstalledContentTest, ChunksAreFoundByTheDigestOfTheBytesOnDisk) {
  const fs::path installed = version("1.0.0-0123456789ab");
  write_bytes(
      installed / "package-receipt.json",
      receipt({{"a.bin", sha256_other}, {"b.txt", sha256_hello}, {"gone.bin", sha256_abc}}));
  // a.bin holds "abc" whatever its receipt claims; b.txt holds "hello" but
  // is copied whole, so it is not searched; gone.bin is missing.
  write_bytes(installed / "a.bin", "abc");
  write_bytes(installed / "b.txt", "hello");
  InstalledContent content = find_installed_content(InstallationLayout(root), std::nullopt);
  const std::atomic<bool> cancel{false};
  find_local_chunks(content, {sha256_hello}, {sha256_abc, sha256_hello, sha256_other}, cancel);

  EXPECT_EQ(content.local.chunks.size(), 1u);
  const std::size_t a = content.local.files.at(sha256_other);
  EXPECT_EQ(content.files[a].name, "a.bin");
  EXPECT_EQ(content.local.chunks.at(sha256_abc), (LocalRegion{a, 0}));
}

// A search in chosen files records every chunk it meets, so a later search
// for other chunks need not read those files again.
TEST_F(InstalledContentTest, ASearchInChosenFilesRecordsEveryChunkItMeets) {
  const fs::path installed = version("1.0.0-0123456789ab");
  write_bytes(installed / "package-receipt.json",
              receipt({{"a.bin", sha256_abc}, {"b.txt", sha256_hello}}));
  write_bytes(installed / "a.bin", "abc");
  write_bytes(installed / "b.txt", "hello");
  InstalledContent content = find_installed_content(InstallationLayout(root), std::nullopt);
  const std::size_t a = content.local.files.at(sha256_abc);
  const std::size_t b = content.local.files.at(sha256_hello);
  const std::atomic<bool> cancel{false};

  find_chunks_in(content, {b}, {sha256_abc}, cancel);
  EXPECT_FALSE(content.local.chunks.contains(sha256_abc));
  EXPECT_EQ(content.local.chunks.at(sha256_hello), (LocalRegion{b, 0}));

  find_chunks_in(content, {a}, {sha256_abc}, cancel);
  EXPECT_EQ(content.local.chunks.at(sha256_abc), (LocalRegion{a, 0}));
}

// A content record as an installation of 1.0.0 keeps it beside its receipt:
// name -> (size, last-write time, chunk digests and sizes).
std::string record(
    const std::map<std::string,
                   std::tuple<std::string, std::uint64_t, std::uint64_t, nlohmann::json>>& files) {
  nlohmann::json listed = nlohmann::json::object();
  for (const auto& [name, file] : files) {
    const auto& [sha256, size, written, chunks] = file;
    listed[name] = {{"sha256", sha256}, {"size", size}, {"written", written}};
    if (!chunks.is_null()) listed[name]["chunks"] = chunks;
  }
  return nlohmann::json{
      {"schema", 1}, {"version", "1.0.0"}, {"hash", std::string(64, 'f')}, {"files", listed}}
      .dump();
}

constexpr std::uint64_t written_time = 133'000'000'000'000'000;

// A file that still has the stamp its record kept is known to hold its
// receipt's bytes, and its chunks lie where the record says: it is not read
// to find them. A file written again since is read, as files of versions
// without a record are.
TEST_F(InstalledContentTest, ARecordPlacesTheChunksOfUnchangedFilesWithoutReadingThem) {
  const fs::path newer = version("1.1.0-0123456789ab");
  const fs::path older = version("1.0.0-0123456789ab");
  write_bytes(newer / "package-receipt.json", receipt({{"b.txt", sha256_hello}}));
  write_bytes(newer / "b.txt", "hello");
  set_last_write_time(newer / "b.txt", written_time);
  // Its record lists a chunk its bytes do not hold: only the record says so.
  write_bytes(newer / "package-content.json",
              record({{"b.txt",
                       {sha256_hello, 5, written_time,
                        nlohmann::json::array({{{"hash", sha256_other}, {"size", 5}}})}}}));
  write_bytes(older / "package-receipt.json", receipt({{"a.bin", sha256_abc}}));
  write_bytes(older / "a.bin", "abc");
  set_last_write_time(older / "a.bin", written_time + 1);
  write_bytes(older / "package-content.json",
              record({{"a.bin",
                       {sha256_abc, 3, written_time,
                        nlohmann::json::array({{{"hash", sha256_other}, {"size", 3}}})}}}));

  InstalledContent content = find_installed_content(InstallationLayout(root), newer);
  ASSERT_EQ(content.files.size(), 2u);
  const std::size_t b = content.local.files.at(sha256_hello);
  const std::size_t a = content.local.files.at(sha256_abc);
  EXPECT_EQ(content.files[b].unchanged, (FileStamp{5, written_time}));
  EXPECT_FALSE(content.files[a].unchanged);
  EXPECT_EQ(content.local.unchanged, std::set<std::size_t>{b});
  EXPECT_EQ(content.local.chunks,
            (std::map<std::string, LocalRegion>{{sha256_other, LocalRegion{b, 0}}}));

  const std::atomic<bool> cancel{false};
  find_local_chunks(content, {}, {sha256_abc, sha256_hello}, cancel);
  EXPECT_EQ(content.local.chunks.at(sha256_abc), (LocalRegion{a, 0}));
  EXPECT_FALSE(content.local.chunks.contains(sha256_hello));
}

// Of two installed files of one digest, the one known unchanged is kept,
// wherever its version comes in the search; a record of another release,
// or one that names another digest, vouches for nothing.
TEST_F(InstalledContentTest, AnUnchangedFileIsKeptBeforeOneWrittenAgain) {
  const fs::path first = version("1.1.0-0123456789ab");
  const fs::path second = version("1.0.0-0123456789ab");
  const fs::path third = version("1.0.0-0123456789ab-0123456789ab");
  for (const fs::path& directory : {first, second, third}) {
    write_bytes(directory / "package-receipt.json", receipt({{"a.bin", sha256_abc}}));
    write_bytes(directory / "a.bin", "abc");
    set_last_write_time(directory / "a.bin", written_time);
  }
  set_last_write_time(first / "a.bin", written_time + 1);
  write_bytes(first / "package-content.json",
              record({{"a.bin", {sha256_abc, 3, written_time, nullptr}}}));
  write_bytes(second / "package-content.json",
              record({{"a.bin", {sha256_hello, 3, written_time, nullptr}}}));
  const InstalledContent vouched_for_nothing =
      find_installed_content(InstallationLayout(root), first);
  EXPECT_TRUE(vouched_for_nothing.local.unchanged.empty());
  EXPECT_EQ(vouched_for_nothing.files.at(0).directory, first);

  write_bytes(third / "package-content.json",
              record({{"a.bin", {sha256_abc, 3, written_time, nullptr}}}));
  const InstalledContent content = find_installed_content(InstallationLayout(root), first);
  ASSERT_EQ(content.files.size(), 1u);
  EXPECT_EQ(content.files[0].directory, third);
  EXPECT_EQ(content.local.unchanged, std::set<std::size_t>{0});
  EXPECT_TRUE(content.local.chunks.empty());
  EXPECT_FALSE(content.files[0].chunks_recorded);
}

}  // namespace
}  // namespace zeltar
