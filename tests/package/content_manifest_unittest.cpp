#include "package/content_manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/failure.h"
#include "support/test_support.h"
#include "support/windows_name_pairs.h"
#include "support/zip_builder.h"

namespace zeltar {
namespace {

using nlohmann::json;

const std::string digest_a(64, 'a');
const std::string digest_b(64, 'b');
const std::string digest_c(64, 'c');

// A small sound manifest: a file of two chunks, a one-chunk file in a folder,
// an empty file and an empty folder.
json sound_manifest() {
  return {{"schema", 1},
          {"chunking", {{"method", "gear-cdc-1"}, {"minimum", 16384}, {"average", 65536},
                        {"maximum", 262144}}},
          {"compression", "deflate"},
          {"directories", {"logs"}},
          {"files",
           {{{"name", "ZELTAR Launcher.exe"}, {"size", 100000}, {"sha256", digest_a},
             {"chunks", {{{"hash", digest_b}, {"size", 70000}, {"stored", 30000}},
                         {{"hash", digest_c}, {"size", 30000}, {"stored", 30010}}}}},
            {{"name", "ui/app.js"}, {"size", 5}, {"sha256", digest_b},
             {"chunks", {{{"hash", digest_c}, {"size", 5}, {"stored", 7}}}}},
            {{"name", "ui/empty.txt"}, {"size", 0}, {"sha256", digest_c}, {"chunks", json::array()}}}}};
}

// What a reader makes of its input: "accepted", the refusal's message, or
// the JSON error for input without the manifest's shape.
std::string outcome_of(const std::string& input,
                       ContentManifest (*read)(const std::string&) = read_content_manifest) {
  try {
    read(input);
  } catch (const Failure& failure) {
    return failure.what();
  } catch (const json::exception& error) {
    return "json error " + std::to_string(error.id);
  }
  return "accepted";
}

TEST(ContentManifest, ASoundManifestIsReadAsWritten) {
  const ContentManifest manifest = read_content_manifest(sound_manifest().dump());
  ASSERT_EQ(manifest.files.size(), 3u);
  EXPECT_EQ(manifest.directories, std::vector<std::string>{"logs"});
  EXPECT_EQ(manifest.files[0].name, "ZELTAR Launcher.exe");
  EXPECT_EQ(manifest.files[0].size, 100000u);
  EXPECT_EQ(manifest.files[0].sha256, digest_a);
  EXPECT_EQ(manifest.files[0].chunks,
            (std::vector<ManifestChunk>{{digest_b, 70000, 30000}, {digest_c, 30000, 30010}}));
  EXPECT_TRUE(manifest.files[2].chunks.empty());
  // What the publisher writes reads back the same.
  EXPECT_EQ(read_content_manifest(content_manifest_text(manifest)), manifest);
  EXPECT_EQ(json::parse(content_manifest_text(manifest)), sound_manifest());
}

TEST(ContentManifest, BadManifestsAreRefused) {
  using Change = std::function<void(json&)>;
  const auto file = [](json& m) -> json& { return m["files"][0]; };
  const auto chunk = [&](json& m) -> json& { return file(m)["chunks"][0]; };
  const struct {
    const char* name;
    Change change;
    std::string outcome;
  } cases[] = {
      {"unchanged", [](json&) {}, "accepted"},
      {"another schema", [](json& m) { m["schema"] = 2; }, "Invalid content manifest"},
      {"schema as text", [](json& m) { m["schema"] = "1"; }, "Invalid content manifest"},
      {"schema as a fraction", [](json& m) { m["schema"] = 1.0; }, "Invalid content manifest"},
      {"no schema", [](json& m) { m.erase("schema"); }, "json error 403"},
      {"another chunking method", [](json& m) { m["chunking"]["method"] = "gear-cdc-2"; },
       "Content manifest was cut with other chunking"},
      {"another average", [](json& m) { m["chunking"]["average"] = 32768; },
       "Content manifest was cut with other chunking"},
      {"a chunking size as a fraction", [](json& m) { m["chunking"]["minimum"] = 16384.0; },
       "Content manifest was cut with other chunking"},
      {"a chunking member more", [](json& m) { m["chunking"]["seed"] = 1; },
       "Content manifest was cut with other chunking"},
      {"zstd chunks", [](json& m) { m["compression"] = "zstd"; },
       "Content manifest uses another compression"},
      {"files not a list", [](json& m) { m["files"] = json::object(); }, "Invalid content manifest"},
      {"a file not an object", [](json& m) { m["files"][1] = "ui/app.js"; },
       "Invalid content manifest"},
      {"a dot-dot name", [&](json& m) { file(m)["name"] = "ui/../../evil.exe"; },
       "Invalid installation path component"},
      {"an absolute name", [&](json& m) { file(m)["name"] = "/evil.exe"; },
       "Absolute installation paths are forbidden"},
      {"a drive name", [&](json& m) { file(m)["name"] = "C:evil.exe"; }, "Invalid installation path"},
      {"a device name", [&](json& m) { file(m)["name"] = "ui/aux.js"; }, "Reserved Windows path"},
      {"a backslash name", [&](json& m) { file(m)["name"] = "ui\\x.js"; },
       "Invalid content manifest name"},
      {"a bad directory name", [](json& m) { m["directories"][0] = "../logs"; },
       "Invalid installation path component"},
      {"a name twice", [](json& m) { m["files"][1]["name"] = "ui/empty.txt"; },
       "Content manifest names a file twice"},
      {"a name twice in another case", [](json& m) { m["files"][1]["name"] = "UI/Empty.TXT"; },
       "Content manifest names a file twice"},
      {"a file where a folder is", [](json& m) { m["files"][0]["name"] = "ui"; },
       "Content manifest names a file twice"},
      {"a file where an empty folder is", [](json& m) { m["files"][0]["name"] = "LOGS"; },
       "Content manifest names a file twice"},
      {"a negative size", [&](json& m) { file(m)["size"] = -100000; }, "Invalid content manifest size"},
      {"a fractional size", [&](json& m) { file(m)["size"] = 100000.0; },
       "Invalid content manifest size"},
      {"a size as text", [&](json& m) { file(m)["size"] = "100000"; }, "Invalid content manifest size"},
      {"a file above 2 GiB", [](json& m) { m["files"][2]["size"] = 2147483649ull; },
       "Content manifest chunks do not add up to the file"},
      {"an upper-case digest", [&](json& m) { file(m)["sha256"] = std::string(64, 'A'); },
       "Invalid content manifest digest"},
      {"a short digest", [&](json& m) { chunk(m)["hash"] = std::string(63, 'a'); },
       "Invalid content manifest digest"},
      {"a digest of another kind", [&](json& m) { chunk(m)["hash"] = std::string(40, 'a'); },
       "Invalid content manifest digest"},
      {"chunks short of the file", [&](json& m) { file(m)["size"] = 100001; },
       "Content manifest chunks do not add up to the file"},
      {"chunks beyond the file", [](json& m) { m["files"][1]["size"] = 4; },
       "Content manifest chunks do not add up to the file"},
      {"an empty chunk", [](json& m) { m["files"][1]["chunks"][0]["size"] = 0; },
       "Invalid content manifest chunk"},
      {"a chunk above the maximum",
       [&](json& m) {
         chunk(m)["size"] = 262145;
         file(m)["size"] = 262145 + 30000;
       },
       "Invalid content manifest chunk"},
      {"a small chunk before the last",
       [&](json& m) {
         chunk(m)["size"] = 16383;
         file(m)["size"] = 16383 + 30000;
       },
       "Invalid content manifest chunk"},
      {"a chunk stored as nothing", [&](json& m) { chunk(m)["stored"] = 0; },
       "Invalid content manifest chunk"},
      {"a chunk stored far larger than its bytes", [&](json& m) { chunk(m)["stored"] = 300000; },
       "Invalid content manifest chunk"},
      {"a chunk without its stored size", [&](json& m) { chunk(m).erase("stored"); },
       "json error 403"},
      {"a name of the wrong type", [&](json& m) { file(m)["name"] = 7; }, "json error 302"},
  };
  for (const auto& c : cases) {
    json manifest = sound_manifest();
    c.change(manifest);
    EXPECT_EQ(outcome_of(manifest.dump()), c.outcome) << c.name;
  }
}

TEST(ContentManifest, TextThatIsNoManifestIsRefused) {
  const struct {
    const char* name;
    std::string text;
    std::string outcome;
  } cases[] = {
      {"not JSON", "{\"schema\":", "json error 101"},
      {"a list", "[]", "Invalid content manifest"},
      {"above the size limit", std::string(content_manifest_size_limit + 1, ' '),
       "Content manifest is too large"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_of(c.text), c.outcome) << c.name;
}

// The sizes are bounded like an archive's: entries, one file, the whole.
// The manifest travels as one raw deflate stream of its text.
TEST(ContentManifest, AStoredManifestIsInflatedWithinTheLimit) {
  const std::string text = sound_manifest().dump();
  EXPECT_EQ(read_stored_content_manifest(testing::raw_deflate(text)), read_content_manifest(text));

  const std::string stored = testing::raw_deflate(text);
  const struct {
    const char* name;
    std::string stored;
    std::string message;
  } refused[] = {
      {"the plain text", text, "Content manifest is damaged"},
      {"cut short", stored.substr(0, stored.size() / 2), "Content manifest is damaged"},
      {"bytes after it", stored + "x", "Content manifest is damaged"},
      {"text beyond the limit",
       testing::raw_deflate(std::string(content_manifest_size_limit + 1, ' ')),
       "Content manifest is too large"},
      {"stored beyond the limit", std::string(content_manifest_size_limit + 1, '\0'),
       "Content manifest is too large"},
      {"a stream of something else", testing::raw_deflate("[1, 2]"), "Invalid content manifest"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(outcome_of(c.stored, read_stored_content_manifest), c.message) << c.name;
  }
}

TEST(ContentManifest, TheExtractionLimitsHold) {
  const auto with_files = [](std::size_t count, std::uint64_t size) {
    json manifest = sound_manifest();
    manifest["directories"] = json::array();
    manifest["files"] = json::array();
    for (std::size_t i = 0; i < count; ++i) {
      json chunks = json::array();
      for (std::uint64_t left = size; left > 0; left -= std::min<std::uint64_t>(left, 262144)) {
        chunks.push_back({{"hash", digest_a}, {"size", std::min<std::uint64_t>(left, 262144)},
                          {"stored", 1000}});
      }
      manifest["files"].push_back({{"name", "f" + std::to_string(i)}, {"size", size},
                                   {"sha256", digest_b}, {"chunks", chunks}});
    }
    return outcome_of(manifest.dump());
  };
  EXPECT_EQ(with_files(65536, 0), "accepted");
  EXPECT_EQ(with_files(65537, 0), "Archive contains too many files");
  EXPECT_EQ(with_files(1, 2147483648ull), "accepted");
  EXPECT_EQ(with_files(1, 2147483648ull + 1), "Archive exceeds extraction limits");
  EXPECT_EQ(with_files(4, 1610612736ull), "accepted");
  EXPECT_EQ(with_files(5, 1610612736ull), "Archive exceeds extraction limits");
}

// Chunks are found beside the manifest's folder, whatever path the host has.
TEST(ContentManifest, ChunkAddressesFollowTheManifests) {
  const std::string manifest = std::string(64, '1') + ".json.deflate";
  EXPECT_EQ(content_chunk_url("https://cdn.example.com/zeltar/files/" + manifest, digest_a),
            "https://cdn.example.com/zeltar/chunks/" + digest_a + ".deflate");
  EXPECT_EQ(content_chunk_url("https://h/files/" + manifest, digest_b),
            "https://h/chunks/" + digest_b + ".deflate");
  const struct {
    const char* name;
    std::string url;
    std::string hash;
  } refused[] = {
      {"not in files/", "https://h/other/" + manifest, digest_a},
      {"not a .json.deflate", "https://h/files/" + std::string(64, '1') + ".zip", digest_a},
      {"the plain text form", "https://h/files/" + std::string(64, '1') + ".json", digest_a},
      {"not named by a digest", "https://h/files/" + std::string(64, 'X') + ".json.deflate",
       digest_a},
      {"no base before files/", "/files/" + manifest, digest_a},
      {"a chunk digest with a path in it", "https://h/files/" + manifest,
       "../" + std::string(61, 'a')},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(testing::failure_of([&] { content_chunk_url(c.url, c.hash); }),
              "Invalid content manifest address")
        << c.name;
  }
}

// The names Windows takes for one file are refused as one name given twice,
// whether both name files or one names a folder.
TEST(ContentManifest, NamesWindowsTakesForOneAreRefusedAsTwice) {
  const auto file_named = [](const std::string& name) {
    return json{{"name", name}, {"size", 0}, {"sha256", digest_c}, {"chunks", json::array()}};
  };
  for (const testing::WindowsNamePair& pair : testing::windows_name_pairs()) {
    const std::string verdict = pair.same ? "Content manifest names a file twice" : "accepted";
    json files = sound_manifest();
    files["files"] = {file_named(pair.a), file_named(pair.b)};
    EXPECT_EQ(outcome_of(files.dump()), verdict) << pair.letters << ": " << pair.a;

    json file_and_folder = sound_manifest();
    // One element in braces is that element to clang, an array to GCC.
    file_and_folder["files"] = json::array({file_named(pair.a)});
    file_and_folder["directories"] = json::array({pair.b});
    EXPECT_EQ(outcome_of(file_and_folder.dump()), verdict) << pair.letters << ": " << pair.a;
  }
}

// A volume may take them for one: refused as one name given twice too.
TEST(ContentManifest, NamesOnlySomeVolumesTakeForOneAreRefusedAsTwice) {
  const auto file_named = [](const std::string& name) {
    return json{{"name", name}, {"size", 0}, {"sha256", digest_c}, {"chunks", json::array()}};
  };
  for (const testing::VolumeDependentPair& pair : testing::volume_dependent_name_pairs()) {
    json files = sound_manifest();
    files["files"] = {file_named(pair.a), file_named(pair.b)};
    EXPECT_EQ(outcome_of(files.dump()), "Content manifest names a file twice") << pair.letters;

    json file_and_folder = sound_manifest();
    file_and_folder["files"] = json::array({file_named(pair.a + "/x")});
    file_and_folder["directories"] = json::array({pair.b + "/x"});
    EXPECT_EQ(outcome_of(file_and_folder.dump()), "Content manifest names a file twice")
        << pair.letters;
  }
}

}  // namespace
}  // namespace zeltar
