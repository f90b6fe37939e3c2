#include "files/content_assembly.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "base/failure.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

using testing::items_under;
using testing::read_bytes;
using testing::set_last_write_time;
using testing::TemporaryDirectory;
using testing::write_bytes;

// Published SHA-256 values of short texts.
constexpr char sha256_abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char sha256_empty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char sha256_hello[] = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

struct AssemblyCase {
  const char* what;
  std::vector<std::string> directories;
  std::vector<AssembledFile> files;
  std::vector<std::string> handed;  // the bytes fill hands for each file
  std::string outcome;              // "assembled" or the failure's message
  std::set<std::string> left;       // what is below the destination afterwards
};

class ContentAssembly : public ::testing::TestWithParam<AssemblyCase> {};

TEST_P(ContentAssembly, WritesOnlyWhatItsNamesAndDigestsAllow) {
  const AssemblyCase& c = GetParam();
  TemporaryDirectory scratch;
  const fs::path destination = scratch.path() / "staging";
  const std::atomic<bool> cancel{false};
  std::string outcome = "assembled";
  try {
    assemble_tree(
        destination, c.directories, c.files,
        [&](std::size_t index, const ByteSink& sink) {
          const std::string& bytes = c.handed.at(index);
          // In two pieces, as chunks come.
          const std::size_t half = bytes.size() / 2;
          sink(reinterpret_cast<const unsigned char*>(bytes.data()), half);
          sink(reinterpret_cast<const unsigned char*>(bytes.data()) + half, bytes.size() - half);
        },
        cancel);
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, 0) << c.what;
    outcome = failure.what();
  }
  EXPECT_EQ(outcome, c.outcome) << c.what;
  EXPECT_EQ(items_under(destination), c.left) << c.what;
  // Nothing lands beside the destination.
  EXPECT_EQ(items_under(scratch.path()).size(), c.left.size() + 1) << c.what;
  if (outcome == "assembled") {
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(read_bytes(destination / c.files[i].name), c.handed[i]) << c.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ContentAssembly,
    ::testing::Values(AssemblyCase{"folders, nested files and an empty file",
                                   {"plugins", "ui/themes"},
                                   {{"ui/app.txt", 3, sha256_abc},
                                    {"logs/.keep", 0, sha256_empty},
                                    {"hello.txt", 5, sha256_hello}},
                                   {"abc", "", "hello"},
                                   "assembled",
                                   {"plugins/", "ui/", "ui/themes/", "ui/app.txt", "logs/",
                                    "logs/.keep", "hello.txt"}},
                      AssemblyCase{"other bytes of the right size",
                                   {},
                                   {{"a.txt", 3, sha256_abc}},
                                   {"abd"},
                                   "Assembled file does not match its digest",
                                   {"a.txt"}},
                      AssemblyCase{"fewer bytes",
                                   {},
                                   {{"a.txt", 3, sha256_abc}},
                                   {"ab"},
                                   "Assembled file does not match its digest",
                                   {"a.txt"}},
                      AssemblyCase{"more bytes than the size",
                                   {},
                                   {{"a.txt", 3, sha256_abc}},
                                   {"abcd"},
                                   "Assembled file does not match its digest",
                                   {"a.txt"}},
                      AssemblyCase{"a name that climbs out",
                                   {},
                                   {{"../escape.txt", 3, sha256_abc}},
                                   {"abc"},
                                   "Invalid installation path component",
                                   {}},
                      AssemblyCase{"a device name",
                                   {},
                                   {{"ui/aux.txt", 3, sha256_abc}},
                                   {"abc"},
                                   "Reserved Windows path",
                                   {}},
                      AssemblyCase{"a folder name given to a file, letter case aside",
                                   {"UI"},
                                   {{"ui", 3, sha256_abc}},
                                   {"abc"},
                                   "Archive names one item as a file and as a folder",
                                   {"UI/"}},
                      AssemblyCase{"a folder below a file",
                                   {},
                                   {{"a", 3, sha256_abc}, {"a/b", 3, sha256_abc}},
                                   {"abc", "abc"},
                                   "Archive names one item as a file and as a folder",
                                   {"a"}}));

void hand(const ByteSink& sink, const std::string& bytes) {
  sink(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// A file whose bytes turned out wrong may be written again from another
// source; the tree is finished only when every file matched.
TEST(TreeAssembly, AFileOfWrongBytesIsWrittenAgainInItsPlace) {
  TemporaryDirectory scratch;
  const fs::path destination = scratch.path() / "staging";
  const std::atomic<bool> cancel{false};
  TreeAssembly assembly(destination, {}, {{"a.txt", 3, sha256_abc}, {"b.txt", 5, sha256_hello}},
                        cancel);
  EXPECT_TRUE(assembly.write(1, [](const ByteSink& sink) { hand(sink, "hello"); }));
  EXPECT_FALSE(assembly.write(0, [](const ByteSink& sink) { hand(sink, "ab"); }));
  EXPECT_EQ(read_bytes(destination / "a.txt"), "ab");
  EXPECT_EQ(testing::failure_of([&] { assembly.finish(); }),
            "Assembled file does not match its digest");
  EXPECT_FALSE(assembly.write(0, [](const ByteSink& sink) { hand(sink, "abd"); }));
  EXPECT_TRUE(assembly.write(0, [](const ByteSink& sink) { hand(sink, "abc"); }));
  EXPECT_EQ(items_under(destination), (std::set<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(read_bytes(destination / "a.txt"), "abc");

  WrittenTree written = assembly.finish();
  EXPECT_EQ(written.size(), 2u);
  const std::map<std::string, std::string> digests = {{"a.txt", sha256_abc},
                                                      {"b.txt", sha256_hello}};
  for (const auto& [name, digest] : digests) {
    EXPECT_EQ(written.confirm(name, destination / name), digest) << name;
  }
}

// An installed file, as the test leaves it: "abc", last written at a time
// of the test's own choosing.
constexpr std::uint64_t written_time = 133'000'000'000'000'000;

struct LinkCase {
  const char* what;
  // What befalls the installed file after it was written with its stamp.
  std::function<void(const fs::path& installed)> since;
  FileStamp vouched;  // the stamp the caller says it was written with
  std::optional<bool> linked;  // none: as the platform allows
  // What befalls its name once the caller has opened it.
  std::function<void(const fs::path& installed)> once_open{};
};

class LinkedFile : public ::testing::TestWithParam<LinkCase> {};

// A link is made only to the very file written, still as written, and
// never to a read-only one; whatever is refused leaves nothing behind and
// is written as a copy, a file of its own.
TEST_P(LinkedFile, OnlyToAFileStillAsWritten) {
  const LinkCase& c = GetParam();
  TemporaryDirectory scratch;
  const fs::path version = scratch.path() / "versions" / "1.0.0";
  const fs::path installed = version / "lib" / "a.txt";
  write_bytes(installed, "abc");
  set_last_write_time(installed, written_time);
  c.since(installed);
  const fs::path destination = scratch.path() / "staging";
  const std::atomic<bool> cancel{false};
  TreeAssembly assembly(destination, {}, {{"lib/a.txt", 3, sha256_abc}}, cancel);

  const OpenedFile source =
      InstallPathGate(version).open_file("lib/a.txt", Opening::read_and_link);
  if (c.once_open) c.once_open(installed);
  const bool linked = assembly.link(0, source, c.vouched);
  if (c.linked) EXPECT_EQ(linked, *c.linked) << c.what;
  const fs::path target = destination / "lib" / "a.txt";
  if (linked) {
    EXPECT_EQ(read_bytes(target), "abc") << c.what;
  } else {
    EXPECT_FALSE(items_under(destination).contains("lib/a.txt")) << c.what;
    EXPECT_TRUE(assembly.write(0, [](const ByteSink& sink) { hand(sink, "abc"); })) << c.what;
  }
  WrittenTree written = assembly.finish();
  EXPECT_EQ(written.confirm("lib/a.txt", target), sha256_abc) << c.what;
  // One file under two names, or two files.
  const fs::path original = c.once_open ? installed.parent_path() / "moved.txt" : installed;
  ::SetFileAttributesW(original.c_str(), FILE_ATTRIBUTE_NORMAL);
  write_bytes(original, "xyz");
  EXPECT_EQ(read_bytes(target), linked ? "xyz" : "abc") << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkedFile,
    ::testing::Values(
        LinkCase{"unchanged", [](const fs::path&) {}, {3, written_time}, true},
        LinkCase{"written again since, with the same size",
                 [](const fs::path& installed) {
                   write_bytes(installed, "abd");
                   set_last_write_time(installed, written_time + 10'000'000);
                 },
                 {3, written_time},
                 false},
        LinkCase{
            "vouched for with another stamp", [](const fs::path&) {}, {4, written_time}, false},
        LinkCase{"read-only",
                 [](const fs::path& installed) {
                   ASSERT_TRUE(::SetFileAttributesW(installed.c_str(), FILE_ATTRIBUTE_READONLY));
                 },
                 {3, written_time},
                 false},
        // The link is made to the file checked, never to what its name
        // names by the time the link is made.
        LinkCase{"its name given to another file once it was open", [](const fs::path&) {},
                 {3, written_time}, std::nullopt,
                 [](const fs::path& installed) {
                   ASSERT_TRUE(::MoveFileExW(installed.c_str(),
                                             (installed.parent_path() / "moved.txt").c_str(), 0));
                   write_bytes(installed, "def");
                   set_last_write_time(installed, written_time);
                 }}));

TEST(ContentAssemblyCancel, StopsBeforeTheNextFile) {
  TemporaryDirectory scratch;
  std::atomic<bool> cancel{false};
  const std::vector<AssembledFile> files = {{"a.txt", 3, sha256_abc}, {"b.txt", 3, sha256_abc}};
  try {
    assemble_tree(
        scratch.path() / "staging", {}, files,
        [&](std::size_t, const ByteSink& sink) {
          sink(reinterpret_cast<const unsigned char*>("abc"), 3);
          cancel = true;
        },
        cancel);
    FAIL() << "not cancelled";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, cancelled_code);
  }
  EXPECT_EQ(items_under(scratch.path() / "staging"), std::set<std::string>{"a.txt"});
}

}  // namespace
}  // namespace zeltar
