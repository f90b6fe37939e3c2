#include "package/content_record.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

using testing::read_bytes;
using testing::TemporaryDirectory;
using testing::write_bytes;

std::string digest(char letter) { return std::string(64, letter); }

const std::string archive_hash(64, 'f');

// Two files as verification hands them over: the digests and stamps they
// were written with.
const std::map<std::string, WrittenTree::File> written = {
    {"a.bin", {digest('a'), {70000, 133000000000000001}}},
    {"ui/b.txt", {digest('b'), {5, 133000000000000002}}}};

ContentManifest manifest_of_the_written() {
  return {{"empty"},
          {{"ui/b.txt", 5, digest('b'), {{digest('2'), 5, 5}}},
           {"a.bin", 70000, digest('a'), {{digest('0'), 20000, 900}, {digest('1'), 50000, 800}}}}};
}

TEST(ContentRecord, KeepsTheStampsAndTheChunksOfAManifestThatDescribesTheFiles) {
  const ContentManifest manifest = manifest_of_the_written();
  const std::string text =
      content_record_text("1.2.0", archive_hash, make_content_record(written, &manifest));
  const std::optional<ContentRecord> read = read_content_record_text(text, "1.2.0", archive_hash);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  const RecordedFile& a = read->at("a.bin");
  EXPECT_EQ(a.sha256, digest('a'));
  EXPECT_EQ(a.stamp, (FileStamp{70000, 133000000000000001}));
  // The stored sizes are the server's business, not the record's.
  EXPECT_EQ(a.chunks,
            (std::vector<ManifestChunk>{{digest('0'), 20000, 0}, {digest('1'), 50000, 0}}));
  EXPECT_EQ(read->at("ui/b.txt").stamp, (FileStamp{5, 133000000000000002}));
  EXPECT_EQ(read->at("ui/b.txt").chunks, (std::vector<ManifestChunk>{{digest('2'), 5, 0}}));
}

// A manifest that describes other files than those written names no chunk
// of them: their stamps are kept alone.
TEST(ContentRecord, KeepsNoChunksOfAManifestOfOtherFiles) {
  const std::vector<std::pair<const char*, std::function<void(ContentManifest&)>>> cases = {
      {"no manifest", nullptr},
      {"another digest", [](ContentManifest& m) { m.files[1].sha256 = digest('c'); }},
      {"another size", [](ContentManifest& m) { m.files[0].size = 6; }},
      {"a file more",
       [](ContentManifest& m) {
         m.files.push_back({"c.txt", 0, digest('e'), {}});
       }},
      {"a file less", [](ContentManifest& m) { m.files.pop_back(); }},
      {"a name in another case", [](ContentManifest& m) { m.files[0].name = "UI/b.txt"; }},
  };
  for (const auto& [what, change] : cases) {
    ContentManifest manifest = manifest_of_the_written();
    if (change) change(manifest);
    const ContentRecord record = make_content_record(written, change ? &manifest : nullptr);
    ASSERT_EQ(record.size(), 2u) << what;
    for (const auto& [name, file] : record) {
      EXPECT_EQ(file.sha256, written.at(name).sha256) << what;
      EXPECT_EQ(file.stamp, written.at(name).stamp) << what;
      EXPECT_TRUE(file.chunks.empty()) << what << ", " << name;
    }
  }
}

// A record is only one of the version and archive it names; chunks that do
// not make up their file are left out, the file's stamp kept.
TEST(ContentRecord, IsReadOnlyAsARecordOfItsVersion) {
  const ContentManifest manifest = manifest_of_the_written();
  const std::string text =
      content_record_text("1.2.0", archive_hash, make_content_record(written, &manifest));
  EXPECT_FALSE(read_content_record_text(text, "1.2.1", archive_hash));
  EXPECT_FALSE(read_content_record_text(text, "1.2.0", digest('e')));
  EXPECT_FALSE(read_content_record_text("{not json", "1.2.0", archive_hash));
  nlohmann::json document = nlohmann::json::parse(text);
  document["schema"] = 2;
  EXPECT_FALSE(read_content_record_text(document.dump(), "1.2.0", archive_hash));
  document["schema"] = 1;
  document["files"]["a.bin"]["sha256"] = "ABC";
  EXPECT_FALSE(read_content_record_text(document.dump(), "1.2.0", archive_hash));
  document["files"]["a.bin"]["sha256"] = digest('a');
  document["files"]["a.bin"]["chunks"][1]["size"] = 49999;
  const std::optional<ContentRecord> read =
      read_content_record_text(document.dump(), "1.2.0", archive_hash);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->at("a.bin").chunks.empty());
  EXPECT_EQ(read->at("a.bin").stamp, (FileStamp{70000, 133000000000000001}));
  EXPECT_EQ(read->at("ui/b.txt").chunks.size(), 1u);
}

TEST(ContentRecord, LivesBesideTheReceipt) {
  TemporaryDirectory root;
  EXPECT_FALSE(read_content_record(root.path(), "1.2.0", archive_hash));
  write_content_record(root.path(), "1.2.0", archive_hash, make_content_record(written, nullptr));
  const fs::path path = root.path() / "package-content.json";
  EXPECT_EQ(nlohmann::json::parse(read_bytes(path)).at("files").size(), 2u);
  EXPECT_EQ(read_content_record(root.path(), "1.2.0", archive_hash)->at("a.bin").stamp,
            (FileStamp{70000, 133000000000000001}));
  write_bytes(path, "{damaged");
  EXPECT_FALSE(read_content_record(root.path(), "1.2.0", archive_hash));
}

}  // namespace
}  // namespace zeltar
