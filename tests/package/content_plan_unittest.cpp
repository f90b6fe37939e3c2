#include "package/content_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zeltar {
namespace {

// A digest made of one repeated letter, so that tables stay readable.
std::string digest(char letter) { return std::string(64, letter); }

ManifestChunk chunk(char letter, std::uint64_t size, std::uint64_t stored) {
  return {digest(letter), size, stored};
}

ManifestFile file(std::string name, char sha256, std::vector<ManifestChunk> chunks) {
  std::uint64_t size = 0;
  for (const ManifestChunk& c : chunks) size += c.size;
  return {std::move(name), size, digest(sha256), std::move(chunks)};
}

// The piece origins of one planned file, as letters: L local, C cache.
std::string origins(const PlannedFile& planned) {
  std::string text;
  for (const PlannedPiece& piece : planned.pieces) {
    text += piece.origin == PieceOrigin::local ? 'L' : 'C';
  }
  return text;
}

std::string fetched(const ContentPlan& plan) {
  std::string text;
  for (const ManifestChunk& c : plan.fetch) text += c.hash[0];
  return text;
}

struct PlanCase {
  const char* what;
  ContentManifest manifest;
  LocalContent local;
  // Per file: "copy N" for a whole copy of local file N, else the origins.
  std::vector<std::string> sources;
  std::string fetch;  // the chunks fetched, by letter, in order
  std::uint64_t download_bytes;
  std::string wanted;  // wanted_chunks, by letter, sorted
};

std::string describe(const PlannedFile& planned) {
  if (planned.copy_of) {
    return (planned.link ? "link " : "copy ") + std::to_string(*planned.copy_of);
  }
  return origins(planned);
}

std::string letters(const std::set<std::string>& hashes) {
  std::string text;
  for (const std::string& hash : hashes) text += hash[0];
  return text;
}

class ContentPlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ContentPlanTable, EachFileFromTheCheapestSource) {
  const PlanCase& c = GetParam();
  const ContentPlan plan = plan_content(c.manifest, c.local);
  ASSERT_EQ(plan.files.size(), c.sources.size()) << c.what;
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    EXPECT_EQ(plan.files[i].name, c.manifest.files[i].name) << c.what;
    EXPECT_EQ(plan.files[i].size, c.manifest.files[i].size) << c.what;
    EXPECT_EQ(plan.files[i].sha256, c.manifest.files[i].sha256) << c.what;
    EXPECT_EQ(describe(plan.files[i]), c.sources[i]) << c.what << ", file " << i;
  }
  EXPECT_EQ(fetched(plan), c.fetch) << c.what;
  EXPECT_EQ(plan.download_bytes, c.download_bytes) << c.what;
  EXPECT_EQ(letters(wanted_chunks(c.manifest, c.local)), c.wanted) << c.what;
  EXPECT_EQ(plan.directories, c.manifest.directories) << c.what;
}

const LocalRegion region_a{3, 65536};

INSTANTIATE_TEST_SUITE_P(
    Table, ContentPlanTable,
    ::testing::Values(
        PlanCase{"nothing on disk: every chunk fetched",
                 {{"plugins"}, {file("a.bin", 'x', {chunk('a', 20000, 900), chunk('b', 100, 60)})}},
                 {},
                 {"CC"},
                 "ab",
                 960,
                 "ab"},
        PlanCase{"an identical installed file is copied whole, its chunks neither read nor fetched",
                 {{},
                  {file("a.bin", 'x', {chunk('a', 20000, 900)}),
                   file("b.bin", 'y', {chunk('b', 10, 10)})}},
                 {{{digest('x'), 7}}, {}, {}},
                 {"copy 7", "C"},
                 "b",
                 10,
                 "b"},
        PlanCase{"an installed file unchanged since it was written is linked, another copied",
                 {{},
                  {file("a.bin", 'x', {chunk('a', 20000, 900)}),
                   file("b.bin", 'y', {chunk('b', 10, 10)})}},
                 {{{digest('x'), 7}, {digest('y'), 8}}, {}, {}, {8}},
                 {"copy 7", "link 8"},
                 "",
                 0,
                 ""},
        PlanCase{"chunks found in installed files are read there; the cache serves before a fetch",
                 {{},
                  {file("a.bin", 'x',
                        {chunk('a', 20000, 900), chunk('b', 20000, 800), chunk('c', 5, 5)})}},
                 {{}, {{digest('a'), region_a}}, {digest('b')}},
                 {"LCC"},
                 "c",
                 5,
                 "ac"},
        PlanCase{"a chunk both installed and cached is read from the installed file",
                 {{}, {file("a.bin", 'x', {chunk('a', 20000, 900)})}},
                 {{}, {{digest('a'), region_a}}, {digest('a')}},
                 {"L"},
                 "",
                 0,
                 ""},
        PlanCase{"a chunk needed twice is fetched once and counted once",
                 {{},
                  {file("a.bin", 'x', {chunk('a', 20000, 900), chunk('a', 20000, 900)}),
                   file("b.bin", 'y', {chunk('a', 20000, 900), chunk('b', 30, 20)})}},
                 {},
                 {"CC", "CC"},
                 "ab",
                 920,
                 "ab"},
        PlanCase{"an empty file needs no source, even where an empty file is installed",
                 {{}, {file("logs/.keep", 'e', {})}},
                 {{{digest('e'), 0}}, {}, {}},
                 {""},
                 "",
                 0,
                 ""}));

TEST(ContentPlan, LocalPiecesKeepTheirRegion) {
  const ContentManifest manifest{{}, {file("a.bin", 'x', {chunk('b', 9, 9), chunk('a', 9, 9)})}};
  LocalContent local;
  local.chunks[digest('a')] = region_a;
  const ContentPlan plan = plan_content(manifest, local);
  ASSERT_EQ(plan.files.at(0).pieces.size(), 2u);
  EXPECT_EQ(plan.files[0].pieces[0].chunk, chunk('b', 9, 9));
  EXPECT_EQ(plan.files[0].pieces[1].chunk, chunk('a', 9, 9));
  EXPECT_EQ(plan.files[0].pieces[1].region, region_a);
}

// Files whose installed copies turned out damaged: chunk by chunk though a
// copy is listed, each chunk from where it lies, fetched once.
TEST(ContentPlan, FromChunksNeverCopiesWhole) {
  const std::vector<ManifestFile> files = {
      file("a.bin", 'x', {chunk('a', 20000, 900), chunk('b', 20000, 800), chunk('c', 9, 9)}),
      file("b.bin", 'y', {chunk('c', 9, 9), chunk('d', 7, 6)})};
  const LocalContent local{
      {{digest('x'), 0}, {digest('y'), 1}}, {{digest('a'), region_a}}, {digest('b')}};
  ContentPlan plan;
  const std::vector<PlannedFile> planned = {plan_from_chunks(files[0], local, plan),
                                            plan_from_chunks(files[1], local, plan)};
  EXPECT_EQ(describe(planned[0]), "LCC");
  EXPECT_EQ(describe(planned[1]), "CC");
  EXPECT_EQ(planned[0].pieces[0].region, region_a);
  EXPECT_EQ(planned[1].sha256, digest('y'));
  EXPECT_FALSE(planned[0].link || planned[1].link);
  EXPECT_EQ(fetched(plan), "cd");
  EXPECT_EQ(plan.download_bytes, 15u);
  EXPECT_TRUE(plan.files.empty());
  EXPECT_TRUE(plan.directories.empty());
}

}  // namespace
}  // namespace zeltar
