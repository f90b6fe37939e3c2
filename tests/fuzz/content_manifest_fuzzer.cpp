// A content manifest's text as the setup fetches it and the publisher's
// `verify` reads it. A manifest the rule accepts is judged against the JSON
// it came from, by the chunking bounds and extraction limits written out
// here, and must come back unchanged through the text the publisher writes.
// The same text stored as the host serves it (one raw deflate stream) must
// read exactly as the text does, and the input's own bytes read as a stored
// manifest are refused with the reader's own messages or read as they inflate.

#include <optional>
#include <set>

#include "files/chunk_inflate.h"
#include "files/install_path_rules.h"
#include "fuzz_support.h"
#include "support/zip_builder.h"
#include "package/content_manifest.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

namespace {

constexpr std::uint64_t minimum = 16 * 1024, maximum = 256 * 1024;
constexpr std::uint64_t largest_file = 2'147'483'648ull, largest_total = 6'442'450'944ull;

bool is_digest(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string folded(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

void expect_plain_name(const std::string& name, const std::string& shown) {
  expect_contained_name(name);
  // One spelling of each name: "/" alone separates, no empty component.
  ZELTAR_FUZZ_EXPECT(name.find('\\') == std::string::npos, shown);
  ZELTAR_FUZZ_EXPECT(name.find("//") == std::string::npos && name.back() != '/', shown);
  try {
    check_install_path_name(name);
  } catch (const Failure& failure) {
    broken("an accepted name fails the path rules", name + ": " + failure.what());
  }
}

void expect_meaning(const nlohmann::json& document, const ContentManifest& manifest) {
  const std::string shown = document.dump().substr(0, 2000);
  const nlohmann::json& files = document.at("files");
  const nlohmann::json& directories = document.at("directories");
  ZELTAR_FUZZ_EXPECT(files.size() == manifest.files.size(), shown);
  ZELTAR_FUZZ_EXPECT(directories.size() == manifest.directories.size(), shown);
  ZELTAR_FUZZ_EXPECT(files.size() + directories.size() <= 65'536, shown);

  std::set<std::string> file_keys, directory_keys;
  for (std::size_t i = 0; i < directories.size(); ++i) {
    ZELTAR_FUZZ_EXPECT(directories[i] == manifest.directories[i], shown);
    expect_plain_name(manifest.directories[i], shown);
    directory_keys.insert(folded(manifest.directories[i]));
  }
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const nlohmann::json& entry = files[i];
    const ManifestFile& file = manifest.files[i];
    ZELTAR_FUZZ_EXPECT(entry.at("name") == file.name, shown);
    ZELTAR_FUZZ_EXPECT(entry.at("size").is_number_unsigned() && entry.at("size") == file.size,
                       shown);
    ZELTAR_FUZZ_EXPECT(entry.at("sha256") == file.sha256 && is_digest(file.sha256), shown);
    expect_plain_name(file.name, shown);
    // Windows sees one file where names differ only in letter case.
    ZELTAR_FUZZ_EXPECT(file_keys.insert(folded(file.name)).second, file.name);
    const std::string key = folded(file.name);
    for (std::size_t slash = key.find('/'); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
      directory_keys.insert(key.substr(0, slash));
    }

    ZELTAR_FUZZ_EXPECT(file.size <= largest_file, file.name);
    total += file.size;
    ZELTAR_FUZZ_EXPECT(total <= largest_total, file.name);

    const nlohmann::json& chunks = entry.at("chunks");
    ZELTAR_FUZZ_EXPECT(chunks.size() == file.chunks.size(), shown);
    std::uint64_t sum = 0;
    for (std::size_t c = 0; c < file.chunks.size(); ++c) {
      const ManifestChunk& chunk = file.chunks[c];
      ZELTAR_FUZZ_EXPECT(chunks[c].at("hash") == chunk.hash && is_digest(chunk.hash), shown);
      ZELTAR_FUZZ_EXPECT(chunks[c].at("size").is_number_unsigned() &&
                             chunks[c].at("size") == chunk.size,
                         shown);
      ZELTAR_FUZZ_EXPECT(chunks[c].at("stored").is_number_unsigned() &&
                             chunks[c].at("stored") == chunk.stored,
                         shown);
      const bool last = c + 1 == file.chunks.size();
      ZELTAR_FUZZ_EXPECT(chunk.size >= 1 && chunk.size <= maximum, file.name);
      ZELTAR_FUZZ_EXPECT(last || chunk.size >= minimum, file.name);
      // No chunk is stored in more room than deflate can ever need for it.
      ZELTAR_FUZZ_EXPECT(chunk.stored >= 1 && chunk.stored <= maximum + maximum / 16 + 1024,
                         file.name);
      sum += chunk.size;
    }
    ZELTAR_FUZZ_EXPECT(sum == file.size, file.name);
  }
  // A name is a file or a folder, never both.
  for (const std::string& key : file_keys) ZELTAR_FUZZ_EXPECT(!directory_keys.count(key), key);
}

// What a reader made of its input: the manifest, or the message it refused
// with ("" for JSON that does not have the manifest's shape).
struct Outcome {
  std::optional<ContentManifest> manifest;
  std::string refusal;
  bool operator==(const Outcome&) const = default;
};

template <typename Read>
Outcome outcome_of(Read read) {
  try {
    return {read(), {}};
  } catch (const Failure& failure) {
    return {std::nullopt, failure.message};
  } catch (const nlohmann::json::exception&) {
    return {std::nullopt, {}};
  }
}

// The input is the text, and also bytes the host might serve as the stored form.
void expect_stored_reading(const std::string& text) {
  const Outcome plain = outcome_of([&] { return read_content_manifest(text); });
  const Outcome stored =
      outcome_of([&] { return read_stored_content_manifest(testing::raw_deflate(text, 9)); });
  ZELTAR_FUZZ_EXPECT(stored == plain, "stored, the text reads otherwise: " + stored.refusal);

  const Outcome as_stored = outcome_of([&] { return read_stored_content_manifest(text); });
  if (as_stored.refusal == "Content manifest is damaged" ||
      as_stored.refusal == "Content manifest is too large") {
    return;
  }
  // Anything else came from reading what the bytes inflate to.
  const Outcome inflated =
      outcome_of([&] { return read_content_manifest(inflate_bounded(text, 64 << 20)); });
  ZELTAR_FUZZ_EXPECT(as_stored == inflated, "a stored manifest reads otherwise than it inflates");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = as_text(data, size);
  expect_stored_reading(text);
  ContentManifest manifest;
  try {
    manifest = read_content_manifest(text);
  } catch (const Failure& failure) {
    expect_message(failure,
                   {"Content manifest is too large", "Invalid content manifest",
                    "Content manifest was cut with other chunking",
                    "Content manifest uses another compression", "Invalid content manifest size",
                    "Invalid content manifest digest", "Invalid content manifest name",
                    "Invalid content manifest chunk",
                    "Content manifest chunks do not add up to the file",
                    "Content manifest names a file twice", "Archive contains too many files",
                    "Archive exceeds extraction limits", "Invalid installation path",
                    "Invalid UTF-8 text", "Absolute installation paths are forbidden",
                    "Invalid installation path component", "Invalid installation path character",
                    "Reserved Windows path"});
    return 0;
  } catch (const nlohmann::json::exception&) {
    return 0;  // not JSON, or members missing or of the wrong type
  }
  const nlohmann::json document = nlohmann::json::parse(text);
  // Numbers of the format are the JSON integers themselves: 1.0 or 1e0 may
  // mean something else to another reader.
  ZELTAR_FUZZ_EXPECT(document.at("schema").is_number_unsigned() && document.at("schema") == 1,
                     text);
  for (const char* member : {"minimum", "average", "maximum"}) {
    ZELTAR_FUZZ_EXPECT(document.at("chunking").at(member).is_number_unsigned(), text);
  }
  ZELTAR_FUZZ_EXPECT(document.at("compression") == "deflate", text);
  ZELTAR_FUZZ_EXPECT(document.at("chunking") == (nlohmann::json{{"method", "gear-cdc-1"},
                                                                 {"minimum", minimum},
                                                                 {"average", 64 * 1024},
                                                                 {"maximum", maximum}}),
                     text);
  expect_meaning(document, manifest);

  // What the publisher writes of it reads back as the same manifest, and
  // writing that again changes nothing.
  const std::string written = content_manifest_text(manifest);
  ContentManifest again;
  try {
    again = read_content_manifest(written);
  } catch (const std::exception& error) {
    broken("the written manifest is refused", error.what());
  }
  ZELTAR_FUZZ_EXPECT(again == manifest, written.substr(0, 2000));
  ZELTAR_FUZZ_EXPECT(content_manifest_text(again) == written, written.substr(0, 2000));
  return 0;
}
