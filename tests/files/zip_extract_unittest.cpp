/*
 * Builds small ZIP archives, many of them malformed on purpose, extracts them into a scratch
 * directory and checks both the outcome and what is left on disk. Scratch carries most tests:
 * extract writes the archive and calls outcome, which turns a Failure into its text so that
 * refusals compare as strings. Extraction goes entry by entry, so what came before a refused entry
 * stays and what follows must not appear; several tests put a good entry first and another last to
 * see both. Further tests cover limits, digests, clashing names and cancellation.
 */
#include "files/zip_extract.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "base/failure.h"
#include "trust/encodings.h"
#include "trust/hash.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

using testing::items_under;
using testing::read_bytes;
using testing::TemporaryDirectory;
using testing::unix_mode;
using testing::write_bytes;
using testing::write_zip;
using testing::ZipEntry;

// The greatest size an entry may declare: this value passes and one more is refused.
constexpr std::uint64_t two_gib = 2'147'483'648;

// The CRC-32 that ZIP records hold, computed with zlib. It serves rows that declare a CRC on
// purpose, either wrong by one bit or right for only part of the data.
std::uint32_t crc_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// An archive and a destination inside one scratch directory, so that a test
// can see whether anything landed beside the destination.
struct Scratch {
  // Has to stay the first member: members are initialised in the order they are declared, and the
  // two paths below are built from it.
  TemporaryDirectory directory;
  fs::path archive = directory.path() / "package.zip";
  // Only named here, not created. Tests rely on that when they check that an early refusal left no
  // destination behind.
  fs::path destination = directory.path() / "staging";

  // Replaces the archive at each call but leaves the destination as it is, so a second call on the
  // same Scratch extracts over what the first one wrote.
  std::string extract(const std::vector<ZipEntry>& entries, bool zip64 = false) {
    write_zip(archive, entries, zip64);
    return outcome();
  }

  // Gives the Failure's text, or "extracted" when nothing was thrown. Other exceptions pass
  // through, which the test for a file in the place of a folder needs in order to catch a
  // filesystem_error itself.
  std::string outcome(std::int32_t expected_code = 0) {
    const std::atomic<bool> cancel{false};
    try {
      extract_zip(archive, destination, cancel);
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code, expected_code);
      return failure.what();
    }
    return "extracted";
  }

  // Everything in the scratch directory outside the destination.
  std::set<std::string> beside_destination() {
    std::set<std::string> names = items_under(directory.path());
    // Folders are listed with a final slash, so the prefix covers the destination itself as well
    // as its contents. A plain file called staging would stay in the set and be noticed.
    std::erase_if(names, [](const std::string& name) {
      return name == "package.zip" || name.starts_with("staging/");
    });
    return names;
  }
};

TEST(ExtractZip, WritesEveryEntryByteForByte) {
  Scratch scratch;
  std::string large;
  // The products stay below 2^32, the last being about 2.38 billion. As 100,003 is prime, the
  // values run through 100,003 steps before they repeat, so a block lost or written twice would
  // show in the comparison.
  for (unsigned i = 0; i < 300'000; ++i) large += std::to_string(i * 7919u % 100'003u) + ",";
  const std::string binary = [] {
    std::string bytes;
    // The fixed seed gives the same bytes on every run, and unsigned arithmetic wraps modulo 2^32
    // as the generator needs. The top byte is taken because the low bits of such a generator
    // repeat after short periods.
    std::uint32_t state = 12345;
    for (int i = 0; i < 700'000; ++i) {
      state = state * 1103515245 + 12345;
      bytes += static_cast<char>(state >> 24);
    }
    return bytes;
  }();
  // The file in bin/ comes before the entry for bin/ itself, so its folder has to be made on
  // demand, and the later folder entry has to accept the one already there.
  ASSERT_EQ(scratch.extract({
                {.name = "bin/a.dll", .content = binary},  // before its directory entry
                {.name = "bin/", .external_attributes = unix_mode(040755) | 0x10},
                {.name = "ZELTAR Launcher.exe", .content = "MZ stored", .method = 0},
                {.name = "ui/index.html", .content = large},
                {.name = "empty-stored", .content = "", .method = 0},
                {.name = "empty-deflated", .content = ""},
                // Deflated, yet without a single byte of data.
                {.name = "deflated-no-data", .content = "", .stored_data = ""},
                {.name = "лаунчер/файл.txt", .content = "ы", .external_attributes = unix_mode(0100644)},
                {.name = "twice.txt", .content = "first, longer"},
                {.name = "twice.txt", .content = "second"},
                {.name = "empty/dir/"},
            }),
            "extracted");
  const fs::path d = scratch.destination;
  EXPECT_EQ(read_bytes(d / "bin" / "a.dll"), binary);
  EXPECT_EQ(read_bytes(d / "ZELTAR Launcher.exe"), "MZ stored");
  EXPECT_EQ(read_bytes(d / "ui" / "index.html"), large);
  EXPECT_EQ(read_bytes(d / L"лаунчер" / L"файл.txt"), "ы");
  // The second entry is the shorter one, so the first file must be replaced in full. Writing over
  // it without cutting it off would leave "second longer".
  EXPECT_EQ(read_bytes(d / "twice.txt"), "second");
  // The whole listing is compared, so an extra item fails the test as much as a missing one.
  // empty/ is listed though only empty/dir/ was an entry, because folders on the way are made too.
  EXPECT_EQ(items_under(d), (std::set<std::string>{
                                "ZELTAR Launcher.exe", "bin/", "bin/a.dll", "empty/", "empty/dir/",
                                "deflated-no-data", "empty-deflated", "empty-stored", "twice.txt", "ui/",
                                "ui/index.html", "лаунчер/", "лаунчер/файл.txt"}));
  EXPECT_EQ(fs::file_size(d / "empty-stored"), 0u);
  EXPECT_EQ(fs::file_size(d / "empty-deflated"), 0u);
  EXPECT_EQ(fs::file_size(d / "deflated-no-data"), 0u);
}

// Hexadecimal text, the form in which confirm returns its digests.
std::string sha256_of(const std::string& text) {
  return to_hex(hash_bytes(Bytes(text.begin(), text.end()), "sha256"));
}

// The digest each file gets is that of the bytes written, taken as they
// were written; of two entries for one file, letter case aside, the last.
TEST(ExtractZip, RecordsEachFileWithTheDigestOfWhatItWrote) {
  Scratch scratch;
  const std::string binary(300'000, '\x9c');
  write_zip(scratch.archive, {{.name = "Twice.txt", .content = "first, longer"},
                              {.name = "b/c.bin", .content = binary, .method = 0},
                              {.name = "empty/"},
                              {.name = "TWICE.TXT", .content = "second"}});
  WrittenTree written = extract_zip(scratch.archive, scratch.destination, std::atomic<bool>{false});
  // Four entries leave two files: the folder is not counted, and Twice.txt and TWICE.TXT are one.
  EXPECT_EQ(written.size(), 2u);
  const std::map<std::string, std::string> expected = {{"twice.txt", "second"},
                                                       {"b/c.bin", binary}};
  for (const auto& [name, bytes] : expected) {
    // The name twice.txt is in a letter case that neither entry used. Its digest must be that of
    // "second", the data of the later entry.
    EXPECT_EQ(written.confirm(name, scratch.destination / name), sha256_of(bytes)) << name;
  }
  // Both recorded files have been confirmed by now, so this must not throw.
  written.check_all_confirmed();
}

TEST(ExtractZip, Zip64RecordsAreRead) {
  Scratch scratch;
  // These entries are far too small to need Zip64 records. The builder is told to write them
  // anyway, so that reading them is tested without a huge archive.
  ASSERT_EQ(scratch.extract({{.name = "a.txt", .content = "sixty-four"},
                             {.name = "b/c.txt", .content = "bits", .method = 0}},
                            /*zip64=*/true),
            "extracted");
  EXPECT_EQ(read_bytes(scratch.destination / "a.txt"), "sixty-four");
  EXPECT_EQ(read_bytes(scratch.destination / "b" / "c.txt"), "bits");
}

TEST(ExtractZip, NamesThatBreakThePathRulesStopExtractionBeforeAnythingIsWritten) {
  // Only a final forward slash marks a folder entry and is taken off before the rules apply.
  // "dir\" keeps its separator and fails for its empty last component, while "/" becomes an empty
  // name.
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"../evil.exe", "Invalid installation path component"},
      {"a/../../evil.exe", "Invalid installation path component"},
      {"/abs", "Absolute installation paths are forbidden"},
      {"\\abs", "Absolute installation paths are forbidden"},
      {"//server/share/evil.exe", "Absolute installation paths are forbidden"},
      {"C:/x", "Invalid installation path"},
      {"C:\\Windows\\evil.exe", "Invalid installation path"},
      {"aux.txt", "Reserved Windows path"},
      {"bin/COM1", "Reserved Windows path"},
      {"bin/trailing./x", "Invalid installation path component"},
      {"tab\there", "Invalid installation path character"},
      {"\xff\xfe", "Invalid UTF-8 text"},
      {"dir\\", "Invalid installation path component"},
      {"/", "Invalid installation path"},  // a directory entry with nothing left of its name
  };
  for (const auto& c : cases) {
    Scratch scratch;
    EXPECT_EQ(scratch.extract({{.name = "good.txt", .content = "kept"},
                               {.name = c.name, .content = "evil"},
                               {.name = "after.txt", .content = "never"}}),
              c.message)
        << c.name;
    // Names are checked as extraction reaches them and not for the whole archive up front, so
    // good.txt is already on disk when the bad name is refused.
    EXPECT_EQ(items_under(scratch.destination), std::set<std::string>{"good.txt"}) << c.name;
    // Looks for what a name with ".." would have written next to the destination.
    EXPECT_TRUE(scratch.beside_destination().empty()) << c.name;
  }
}

TEST(ExtractZip, NameLengthIsOneTo510Bytes) {
  Scratch scratch;
  // 510 bytes pass the length check and reach the path rules.
  const std::string longest = "aux/" + std::string(506, 'n');
  // The name is 4 + 506 = 510 bytes long. Its reserved first part tells which check answered: the
  // path rules can only give this message once the length has passed.
  EXPECT_EQ(scratch.extract({{.name = longest, .content = "x"}}), "Reserved Windows path");
  // One byte too many at 511, far too many, and none at all.
  for (const std::string& name : {longest + "n", std::string(1000, 'n'), std::string()}) {
    EXPECT_EQ(scratch.extract({{.name = name, .content = "x"}}), "Invalid archive filename")
        << name.size();
  }
  // The name that is really written has only 200 characters, because Windows file systems commonly
  // allow no more than 255 in a single part of a path.
  EXPECT_EQ(scratch.extract({{.name = std::string(200, 'n'), .content = "x"}}), "extracted");
  EXPECT_EQ(read_bytes(scratch.destination / std::string(200, 'n')), "x");
}

TEST(ExtractZip, SymbolicLinkEntriesAreRefused) {
  // The leading 012 of the octal mode is the Unix file type for a symbolic link. Neither other
  // permissions nor a further attribute bit may hide it.
  for (const std::uint32_t attributes : {unix_mode(0120777), unix_mode(0120644) | 0x20}) {
    Scratch scratch;
    EXPECT_EQ(scratch.extract({{.name = "good.txt", .content = "kept"},
                               {.name = "link", .content = "../../outside", .method = 0,
                                .external_attributes = attributes}}),
              "Archive symlinks are forbidden");
    EXPECT_EQ(items_under(scratch.destination), std::set<std::string>{"good.txt"});
  }
}

TEST(ExtractZip, ChecksRunInTheirOrder) {
  // Each row breaks several rules at once, and the message shows which check came first. From row
  // to row the fault that stopped the one before is taken away, while the excessive size stays in
  // all three.
  const struct {
    ZipEntry entry;
    std::string message;
  } cases[] = {
      // name length, then path rules, then link type, then sizes
      {{.name = std::string(511, 'n'), .external_attributes = unix_mode(0120777),
        .declared_size = two_gib + 1},
       "Invalid archive filename"},
      {{.name = "../link", .external_attributes = unix_mode(0120777), .declared_size = two_gib + 1},
       "Invalid installation path component"},
      {{.name = "link", .external_attributes = unix_mode(0120777), .declared_size = two_gib + 1},
       "Archive symlinks are forbidden"},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    EXPECT_EQ(scratch.extract({c.entry}), c.message);
  }
}

TEST(ExtractZip, DeclaredSizesAreCappedPerEntryAndInTotal) {
  {
    // Directory entries count too, and need no data to pass.
    Scratch scratch;
    // The three folders declare 6,442,450,944 bytes together, which is exactly the limit for the
    // total. empty.txt adds nothing and still passes; the single byte of one.txt goes over, so
    // never.txt is not reached.
    EXPECT_EQ(scratch.extract({{.name = "d1/", .declared_size = two_gib},
                               {.name = "d2/", .declared_size = two_gib},
                               {.name = "d3/", .declared_size = two_gib},
                               {.name = "empty.txt", .content = ""},
                               {.name = "one.txt", .content = "1"},
                               {.name = "never.txt", .content = ""}}),
              "Archive exceeds extraction limits");
    // one.txt is missing from the set: the total is checked before the entry's file is created.
    EXPECT_EQ(items_under(scratch.destination),
              (std::set<std::string>{"d1/", "d2/", "d3/", "empty.txt"}));
  }
  // One above the limit, then the greatest 32-bit value, which ZIP also uses to refer to a Zip64
  // field, then the greatest 64-bit value, where adding even 1 would wrap to 0.
  for (const std::uint64_t size : {two_gib + 1, std::uint64_t{0xFFFFFFFF}, ~std::uint64_t{0}}) {
    Scratch scratch;
    EXPECT_EQ(scratch.extract({{.name = "big/", .declared_size = size}}),
              "Archive exceeds extraction limits")
        << size;
    // The same size on a file entry, whose real data is one byte. The declared size alone decides,
    // and no file may appear.
    EXPECT_EQ(scratch.extract({{.name = "big.bin", .content = "x", .declared_size = size}}),
              "Archive exceeds extraction limits")
        << size;
    EXPECT_FALSE(fs::exists(scratch.destination / "big.bin"));
  }
}

// Entries f0, f1 and so on in archive order, stored without compression. The numbers let a test
// read from the disk how far extraction came.
std::vector<ZipEntry> numbered_entries(std::size_t count) {
  std::vector<ZipEntry> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries[i].name = "f" + std::to_string(i);
    entries[i].method = 0;
  }
  return entries;
}

TEST(ExtractZip, AtMost65536Entries) {
  Scratch scratch;
  // One entry more than is allowed.
  std::vector<ZipEntry> entries = numbered_entries(65'537);
  EXPECT_EQ(scratch.extract(entries), "Archive contains too many files");
  // The count is checked before anything is made, so not even the destination exists.
  EXPECT_FALSE(fs::exists(scratch.destination));

  // 65,536 pass the count: extraction goes on to the entries themselves.
  entries.pop_back();
  // A bad name in second place ends the run after f0. The test thus shows that the count was
  // accepted without writing 65,536 files.
  entries[1].name = "../stop-here";
  EXPECT_EQ(scratch.extract(entries), "Invalid installation path component");
  EXPECT_EQ(items_under(scratch.destination), std::set<std::string>{"f0"});
}

TEST(ExtractZip, DataThatDoesNotMatchItsRecordFailsTheEntry) {
  const std::string text = "hello world, hello world, hello world";
  // This is "hello". With its CRC and a declared size of 5, the first five bytes pass for a
  // complete entry, so only noticing that more data follows can fail those rows.
  const std::string head = text.substr(0, 5);
  // Each row spoils one entry in a different way, yet all must end in the same message. Flipping
  // the lowest bit with ^ 1 makes sure the declared CRC differs from the true one, and bit 0 of
  // the flags marks an entry as encrypted.
  const struct {
    const char* what;
    ZipEntry entry;
  } cases[] = {
      {"wrong CRC, deflated", {.name = "x", .content = text, .declared_crc = crc_of(text) ^ 1}},
      {"wrong CRC, stored", {.name = "x", .content = text, .method = 0, .declared_crc = 0}},
      // Longer than declared, with the CRC of the declared part.
      {"longer, deflated", {.name = "x", .content = text, .declared_size = 5, .declared_crc = crc_of(head)}},
      {"longer, stored", {.name = "x", .content = text, .method = 0, .declared_size = 5, .declared_crc = crc_of(head)}},
      // Shorter than declared, with the CRC of what is there.
      {"shorter, deflated", {.name = "x", .content = text, .declared_size = text.size() + 1}},
      {"shorter, stored", {.name = "x", .content = text, .method = 0, .declared_size = text.size() + 1}},
      {"empty, declared non-empty", {.name = "x", .content = "", .method = 0, .declared_size = 3}},
      {"encrypted", {.name = "x", .content = text, .method = 0, .flags = 0x1}},
      {"encrypted, deflated", {.name = "x", .content = text, .flags = 0x41}},
      {"bzip2", {.name = "x", .content = text, .method = 12}},
      {"LZMA", {.name = "x", .content = text, .method = 14}},
      {"shrunk", {.name = "x", .content = text, .method = 1}},
      {"not deflate data", {.name = "x", .content = text, .stored_data = std::string(40, '\xff')}},
      {"deflate data cut short", {.name = "x", .content = text, .stored_data = testing::raw_deflate(text).substr(0, 8)}},
      {"no deflate data, declared non-empty", {.name = "x", .content = text, .stored_data = ""}},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    EXPECT_EQ(scratch.extract({{.name = "good.txt", .content = "kept"}, c.entry,
                               {.name = "after.txt", .content = "never"}}),
              "Archive extraction failed")
        << c.what;
    // The run must end at the bad entry and leave the one before it whole. Nothing is asked about
    // x, the file of the failing entry itself.
    EXPECT_FALSE(fs::exists(scratch.destination / "after.txt")) << c.what;
    EXPECT_EQ(read_bytes(scratch.destination / "good.txt"), "kept") << c.what;
  }
}

TEST(ExtractZip, ArchivesThatCannotBeOpenedOrRead) {
  Scratch scratch;
  // No archive has been written yet. A file that cannot be opened has its own message, apart from
  // the one for contents that are no ZIP archive.
  EXPECT_EQ(scratch.outcome(), "Cannot open archive");
  write_bytes(scratch.archive, "not a zip archive at all");
  EXPECT_EQ(scratch.outcome(), "Invalid ZIP archive");
  write_bytes(scratch.archive, "");
  EXPECT_EQ(scratch.outcome(), "Invalid ZIP archive");

  const std::string whole = testing::make_zip({{.name = "a.txt", .content = "a"}});
  // The end record is where a reader starts. It takes at least 22 bytes, so without the last 10 it
  // is incomplete and the archive is refused as a whole.
  write_bytes(scratch.archive, whole.substr(0, whole.size() - 10));  // end record cut
  EXPECT_EQ(scratch.outcome(), "Invalid ZIP archive");

  // A central directory entry that is not one.
  std::string broken = whole;
  // These four bytes begin a central directory record. The end record is left intact, so the
  // archive still opens and the fault shows only when the entry is inspected, hence the different
  // message.
  broken[broken.find("PK\x01\x02")] = 'X';
  write_bytes(scratch.archive, broken);
  EXPECT_EQ(scratch.outcome(), "Cannot inspect archive");
  // None of the attempts above may have created the destination.
  EXPECT_FALSE(fs::exists(scratch.destination));
}

TEST(ExtractZip, OutputThatCannotBeCreated) {
  // What is in the way is already on disk, where the archive cannot see it.
  Scratch scratch;
  fs::create_directories(scratch.destination / "x");
  EXPECT_EQ(scratch.extract({{.name = "x", .content = "file over a directory"}}),
            "Cannot extract archive. Check disk space.");
  write_bytes(scratch.destination / "y", "file");
  // This time the folder y is what cannot be made. That error is a filesystem_error and not a
  // Failure, so outcome lets it through and it is caught here; its path must name y, the item in
  // the way, and not z.
  try {
    scratch.extract({{.name = "y/z", .content = "below a file"}});
    FAIL() << "no failure";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.path1().filename(), "y") << error.what();
  }
}

// Names that are one item on Windows: the archive's own entries meet as
// extraction would meet them on disk, and are refused before they get there.
TEST(ExtractZip, EntriesThatMakeOneItemBothFileAndFolderAreRefused) {
  // In each row the second entry is the one refused, so on_disk holds just what the first one
  // made. A file such as x/a also makes its folder x, which is why the later file X clashes with
  // it.
  const struct {
    const char* what;
    std::vector<ZipEntry> entries;
    std::set<std::string> on_disk;  // what was written before the refusal
  } cases[] = {
      {"file over a folder entry", {{.name = "x/"}, {.name = "x", .content = "file"}}, {"x/"}},
      {"file over a folder made for a file",
       {{.name = "x/a", .content = "a"}, {.name = "X", .content = "file"}}, {"x/", "x/a"}},
      {"file where a later entry needs a folder",
       {{.name = "ui", .content = "file"}, {.name = "ui/index.html", .content = "page"}}, {"ui"}},
      {"folder entry over a file",
       {{.name = "ui", .content = "file"}, {.name = "UI/"}}, {"ui"}},
      {"folder written with backslashes over a file",
       {{.name = "ui/app.js", .content = "js"}, {.name = "ui\\app.js/"}}, {"ui/", "ui/app.js"}},
      {"file needing a folder where a file is, other case",
       {{.name = "Bin", .content = "file"}, {.name = "bin\\a.dll", .content = "dll"}}, {"Bin"}},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    EXPECT_EQ(scratch.extract(c.entries), "Archive names one item as a file and as a folder")
        << c.what;
    EXPECT_EQ(items_under(scratch.destination), c.on_disk) << c.what;
  }
}

TEST(ExtractZip, NamesThatAreOneFileOnWindowsLeaveTheLastEntrysData) {
  Scratch scratch;
  ASSERT_EQ(scratch.extract({{.name = "ui/App.js", .content = "first"},
                             {.name = "UI\\app.JS", .content = "last"},
                             {.name = "ui//app.js", .content = "really last"}}),
            "extracted");
  // The name on disk comes from the first entry and the data from the last.
  EXPECT_EQ(items_under(scratch.destination), (std::set<std::string>{"ui/", "ui/App.js"}));
  EXPECT_EQ(read_bytes(scratch.destination / "ui" / "App.js"), "really last");
}

TEST(ExtractZip, CancellationStopsBeforeTheNextEntry) {
  {
    // extract_zip is called directly here because a cancellation carries code -1, while outcome
    // expects 0 unless told otherwise.
    Scratch scratch;
    write_zip(scratch.archive, {{.name = "a.txt", .content = "a"}});
    // Set before the call, so not even the first entry may be written.
    const std::atomic<bool> cancel{true};
    try {
      extract_zip(scratch.archive, scratch.destination, cancel);
      FAIL() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()), "Operation cancelled");
      EXPECT_EQ(failure.code, -1);
    }
    EXPECT_FALSE(fs::exists(scratch.destination));
  }

  // Cancelled from another thread once the first entry is on disk.
  Scratch scratch;
  // Many entries, so that work is left when the other thread notices the first file and cancels.
  std::vector<ZipEntry> entries = numbered_entries(3000);
  // Each file holds its own name, so the check below can tell a whole file from a partial one.
  for (auto& entry : entries) entry.content = entry.name;
  write_zip(scratch.archive, entries);
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    // The limit of 60 seconds lets the thread end even if f0 never appears, so that the join below
    // cannot wait forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(scratch.destination / "f0") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cancel = true;
  });
  std::string outcome = "extracted";
  try {
    extract_zip(scratch.archive, scratch.destination, cancel);
  } catch (const Failure& failure) {
    outcome = failure.what();
    EXPECT_EQ(failure.code, -1);
  }
  // The thread uses scratch and cancel by reference, so it has to be finished before they go out
  // of scope.
  canceller.join();
  EXPECT_EQ(outcome, "Operation cancelled");
  // Whole entries, in order, and not the last.
  std::size_t written = 0;
  // Counts f0, f1 and so on up to the first number that is missing.
  while (fs::exists(scratch.destination / ("f" + std::to_string(written)))) {
    EXPECT_EQ(read_bytes(scratch.destination / ("f" + std::to_string(written))),
              "f" + std::to_string(written));
    ++written;
  }
  // The canceller waited for f0, so at least one file must be there, and fewer than all shows that
  // the cancellation took effect.
  EXPECT_GE(written, 1u);
  EXPECT_LT(written, entries.size());
  // The count stopped at the first gap. If it equals the number of items on disk, no file lies
  // beyond that gap, so the entries were written in order and none was skipped.
  EXPECT_EQ(items_under(scratch.destination).size(), written);
}

}  // namespace
}  // namespace zeltar
