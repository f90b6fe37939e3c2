#include "package/package_verification.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/failure.h"
#include "files/content_assembly.h"
#include "files/zip_extract.h"
#include "package/sample_package.h"
#include "support/zip_builder.h"
#include "trust/encodings.h"
#include "trust/hash.h"

namespace zeltar {
namespace {

namespace fs = std::filesystem;
using namespace testing;

std::string verification_failure(const fs::path& root, const std::string& version = "1.2.3") {
  try {
    verify_launcher_package(root, version, sample_hash);
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "passed";
}

TEST(VerifyLauncherPackage, WritesAReceiptOfEveryRegularFile) {
  TemporaryDirectory root;
  write_sample_package(root.path(), "1.2.3");
  write_bytes(root.path() / "ui" / "img" / L"логотип.png", "png");
  fs::create_directories(root.path() / "empty" / "dir");
  write_bytes(root.path() / "ui" / "package-receipt.json", "nested copy");

  verify_launcher_package(root.path(), "1.2.3", sample_hash);

  const std::string text = read_bytes(root.path() / "package-receipt.json");
  const auto receipt = nlohmann::json::parse(text);
  EXPECT_EQ(text.substr(0, 10), "{\"files\":{");  // compact, keys in order
  EXPECT_EQ(receipt.at("version"), "1.2.3");
  EXPECT_EQ(receipt.at("hash"), sample_hash);
  const auto& files = receipt.at("files");
  EXPECT_EQ(files.size(), 8u);
  EXPECT_FALSE(files.contains("package-receipt.json"));
  EXPECT_TRUE(files.contains("ui/package-receipt.json"));
  EXPECT_EQ(files.at("ui/img/логотип.png"),
            file_digest(root.path() / "ui" / "img" / L"логотип.png", "sha256"));
  EXPECT_EQ(files.at("ZELTAR Launcher.exe"),
            file_digest(root.path() / "ZELTAR Launcher.exe", "sha256"));
}

TEST(VerifyLauncherPackage, RefusesIncompleteOrMismatchedPackages) {
  const struct {
    const char* what;
    void (*damage)(const fs::path&);
    const char* message;
  } cases[] = {
      {"missing style", [](const fs::path& r) { fs::remove(r / "ui" / "style.css"); },
       "Launcher package is incomplete"},
      {"required file is a directory",
       [](const fs::path& r) {
         fs::remove(r / "bootstrap.jar");
         fs::create_directories(r / "bootstrap.jar");
       },
       "Launcher package is incomplete"},
      {"schema 2",
       [](const fs::path& r) {
         write_bytes(r / "launcher-release.json", R"({"schema":2,"version":"1.2.3"})");
       },
       "Launcher package version does not match the signed catalog"},
      {"no schema",
       [](const fs::path& r) { write_bytes(r / "launcher-release.json", R"({"version":"1.2.3"})"); },
       "Launcher package version does not match the signed catalog"},
      {"other version",
       [](const fs::path& r) {
         write_bytes(r / "launcher-release.json", R"({"schema":1,"version":"1.2.4"})");
       },
       "Launcher package version does not match the signed catalog"},
      {"required folder in another case",
       [](const fs::path& r) {
         fs::remove_all(r / "ui");
         write_bytes(r / "UI" / "index.html", "<!doctype html>");
         write_bytes(r / "UI" / "app.js", "start();");
         write_bytes(r / "UI" / "style.css", "body{}");
       },
       "Launcher package is incomplete"},
      {"required file in another case",
       [](const fs::path& r) {
         fs::remove(r / "bootstrap.jar");
         write_bytes(r / "Bootstrap.jar", "PK jar");
       },
       "Launcher package is incomplete"},
      {"a required file the receipt check does not ask for, in another case",
       [](const fs::path& r) {
         fs::remove(r / "ui" / "app.js");
         write_bytes(r / "ui" / "App.js", "start();");
       },
       "Launcher package is incomplete"},
      {"the receipt's name", [](const fs::path& r) { write_bytes(r / "package-receipt.json", "x"); },
       "Launcher package contains a reserved name"},
      {"the receipt's name in another case",
       [](const fs::path& r) { write_bytes(r / "Package-Receipt.json", "x"); },
       "Launcher package contains a reserved name"},
      {"the receipt's temporary name",
       [](const fs::path& r) { write_bytes(r / "package-receipt.json.tmp", "x"); },
       "Launcher package contains a reserved name"},
      {"the receipt's temporary name in another case",
       [](const fs::path& r) { write_bytes(r / "PACKAGE-RECEIPT.JSON.Tmp", "x"); },
       "Launcher package contains a reserved name"},
      {"a folder at the receipt's name",
       [](const fs::path& r) { write_bytes(r / "package-receipt.json" / "inner.txt", "x"); },
       "Launcher package contains a reserved name"},
      {"an empty folder at the receipt's name",
       [](const fs::path& r) { fs::create_directories(r / "Package-receipt.JSON"); },
       "Launcher package contains a reserved name"},
      {"manifest too large",
       [](const fs::path& r) { write_bytes(r / "launcher-release.json", std::string(4097, ' ')); },
       "File exceeds the size limit"},
  };
  for (const auto& c : cases) {
    TemporaryDirectory root;
    write_sample_package(root.path(), "1.2.3");
    c.damage(root.path());
    EXPECT_EQ(verification_failure(root.path()), c.message) << c.what;
    EXPECT_FALSE(fs::is_regular_file(root.path() / "package-receipt.json") &&
                 read_bytes(root.path() / "package-receipt.json").starts_with("{"))
        << c.what;
  }
}

// Every file costs its name and 70 bytes in the receipt: 300 names of about
// 3,630 bytes make a receipt the check would not read back (1 MiB). Names
// this long (more than archives hold) and few files to a folder keep the
// test fast under Wine.
TEST(VerifyLauncherPackage, RefusesAPackageWhoseReceiptWouldNotBeReadBack) {
  TemporaryDirectory root;
  write_sample_package(root.path(), "1.2.3");
  fs::path deep = root.path() / "ui";
  for (char c : std::string("abcdefghijklmno")) deep /= std::string(240, c);
  for (int i = 0; i < 300; ++i) {
    write_bytes(deep / ("d" + std::to_string(i / 20)) / ("f" + std::to_string(i)), "x");
  }
  EXPECT_EQ(verification_failure(root.path()), "Launcher package is incomplete");
}

TEST(VerifyLauncherPackage, ManifestErrorsOfTheJsonLibraryPassThrough) {
  TemporaryDirectory root;
  write_sample_package(root.path(), "1.2.3");
  write_bytes(root.path() / "launcher-release.json", R"({"schema":1})");
  EXPECT_THROW(verify_launcher_package(root.path(), "1.2.3", sample_hash),
               nlohmann::json::out_of_range);
  // Only integers an int holds as they are: the middle two would wrap to 1.
  for (const char* schema : {"true", "\"1\"", "null", "[1]", "1.5", "1.0", "1e308", "4294967297",
                             "-4294967295", "18446744073709551616"}) {
    write_bytes(root.path() / "launcher-release.json",
                std::string(R"({"version":"1.2.3","schema":)") + schema + "}");
    EXPECT_THROW(verify_launcher_package(root.path(), "1.2.3", sample_hash),
                 nlohmann::json::type_error)
        << schema;
  }
  write_bytes(root.path() / "launcher-release.json", R"({"version":"1.2.3","schema":-1})");
  EXPECT_EQ(verification_failure(root.path()),
            "Launcher package version does not match the signed catalog");
  write_bytes(root.path() / "launcher-release.json", R"([{"version":"1.2.3","schema":1}])");
  EXPECT_THROW(verify_launcher_package(root.path(), "1.2.3", sample_hash),
               nlohmann::json::type_error);
  write_bytes(root.path() / "launcher-release.json", "not json");
  EXPECT_THROW(verify_launcher_package(root.path(), "1.2.3", sample_hash),
               nlohmann::json::parse_error);
}

// The files of a package as a writer of this program leaves them: the
// sample package and one more file.
const std::map<std::string, std::string> written_package = {
    {"ZELTAR Launcher.exe", "MZ launcher"},
    {"bootstrap.jar", "PK jar"},
    {"ui/index.html", "<!doctype html>"},
    {"ui/app.js", "start();"},
    {"ui/style.css", "body{}"},
    {"ui/extra.js", "more();"},
    {"launcher-release.json", R"({"schema":1,"version":"1.2.3"})"},
};

std::string sha256_of(const std::string& text) {
  return to_hex(hash_bytes(Bytes(text.begin(), text.end()), "sha256"));
}

WrittenTree extracted(const fs::path& scratch, const fs::path& root) {
  std::vector<ZipEntry> entries;
  for (const auto& [name, bytes] : written_package) {
    entries.push_back({.name = name, .content = bytes});
  }
  write_zip(scratch / "package.zip", entries);
  return extract_zip(scratch / "package.zip", root, std::atomic<bool>{false});
}

WrittenTree assembled(const fs::path&, const fs::path& root) {
  std::vector<AssembledFile> files;
  std::vector<std::string> contents;
  for (const auto& [name, bytes] : written_package) {
    files.push_back({name, bytes.size(), sha256_of(bytes)});
    contents.push_back(bytes);
  }
  return assemble_tree(
      root, {}, files,
      [&](std::size_t index, const ByteSink& sink) {
        const std::string& bytes = contents[index];
        sink(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      },
      std::atomic<bool>{false});
}

struct LaterChange {
  const char* what;
  void (*change)(const fs::path& root);
};

// Between its writing and its verification another program may change a
// file; whatever it did, what is recorded must be what is on disk.
TEST(VerifyWrittenPackage, AFileChangedSinceItWasWrittenIsNeverRecorded) {
  const LaterChange changes[] = {
      {"other bytes of the same size",
       [](const fs::path& r) { write_bytes(r / "ui/app.js", "start()!"); }},
      {"bytes added",
       [](const fs::path& r) { write_bytes(r / "ui/app.js", "start();start();"); }},
      {"cut short", [](const fs::path& r) { write_bytes(r / "ui/app.js", "start"); }},
      {"removed", [](const fs::path& r) { fs::remove(r / "ui/extra.js"); }},
      {"replaced by a new file of the same bytes",
       [](const fs::path& r) {
         fs::remove(r / "ui/extra.js");
         write_bytes(r / "ui/extra.js", "more();");
       }},
      {"a file added", [](const fs::path& r) { write_bytes(r / "ui/new.js", "new();"); }},
  };
  const struct {
    const char* name;
    WrittenTree (*write)(const fs::path& scratch, const fs::path& root);
  } writers[] = {{"extraction", extracted}, {"assembly", assembled}};
  for (const auto& writer : writers) {
    for (const LaterChange& c : changes) {
      TemporaryDirectory scratch;
      const fs::path root = scratch.path() / "staging";
      WrittenTree written = writer.write(scratch.path(), root);
      c.change(root);
      EXPECT_EQ(failure_of([&] {
                  verify_launcher_package(root, "1.2.3", sample_hash, std::move(written));
                }),
                "Launcher files changed on disk during installation")
          << writer.name << ": " << c.what;
      EXPECT_FALSE(fs::exists(root / "package-receipt.json")) << writer.name << ": " << c.what;
    }

    // Unchanged: the receipt records the digests of the bytes written.
    TemporaryDirectory scratch;
    const fs::path root = scratch.path() / "staging";
    verify_launcher_package(root, "1.2.3", sample_hash, writer.write(scratch.path(), root));
    nlohmann::json expected = nlohmann::json::object();
    for (const auto& [name, bytes] : written_package) expected[name] = sha256_of(bytes);
    EXPECT_EQ(nlohmann::json::parse(read_bytes(root / "package-receipt.json")).at("files"),
              expected)
        << writer.name;
  }
}

}  // namespace
}  // namespace zeltar

namespace zeltar {
namespace {

// Links cannot be made from a Windows program under Wine; test_links.py makes
// them on the Linux side and runs these with ZELTAR_LINK_FIXTURE naming:
//   file-link/   a sample package of 1.2.3 with ui/extra.css -> style.css
//   dir-link/    a sample package of 1.2.3 with assets -> ui

TEST(VerifyLauncherPackageThroughLinks, AnyLinkInTheTreeIsRefused) {
  const std::filesystem::path fixture = testing::link_fixture();
  if (fixture.empty()) GTEST_SKIP() << "needs links made by test_links.py";
  for (const char* package : {"file-link", "dir-link", "title-case-link"}) {
    EXPECT_EQ(verification_failure(fixture / package), "Launcher package contains a link")
        << package;
    EXPECT_FALSE(std::filesystem::exists(fixture / package / "package-receipt.json"));
  }
}

}  // namespace
}  // namespace zeltar
