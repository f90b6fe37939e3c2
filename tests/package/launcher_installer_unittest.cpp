#include "package/launcher_installer.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/failure.h"
#include "package/install_lock.h"
#include "package/installation_layout.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "trust/configuration.h"
#include "trust/hash.h"

namespace zeltar {
namespace {

namespace fs = std::filesystem;
using namespace testing;

struct Event {
  std::string stage, label;
  std::size_t done, total;
};

// An installation directory whose cache already holds the package archive, so
// the installer never needs the network: the URL leads nowhere on purpose.
class LauncherInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::weakly_canonical(directory.path());
    const std::string archive = make_zip({
        {.name = "ZELTAR Launcher.exe", .content = "MZ launcher"},
        {.name = "bootstrap.jar", .content = "PK jar"},
        {.name = "ui/", .content = ""},
        {.name = "ui/index.html", .content = "<!doctype html>"},
        {.name = "ui/app.js", .content = "start();"},
        {.name = "ui/style.css", .content = "body{}"},
        {.name = "launcher-release.json", .content = R"({"schema":1,"version":"2.0.0-rc.1"})"},
    });
    write_bytes(directory.path() / "scratch.zip", archive);
    hash = file_digest(directory.path() / "scratch.zip", "sha256");
    fs::create_directories(root / "cache");
    fs::rename(directory.path() / "scratch.zip", root / "cache" / (hash + ".zip"));
    entry = {{"version", "2.0.0-rc.1"},
             {"url", "https://127.0.0.1:9/never-contacted.zip"},
             {"algorithm", "sha256"},
             {"hash", hash},
             {"size", archive.size()}};
  }

  LauncherInstallation install(bool shortcuts = false) {
    // The caller's part: the layout and the lock.
    const InstallationLayout layout(root);
    const InstallLock lock = acquire_install_lock(root);
    return install_launcher_package(
        entry, embedded_configuration(), network, layout, lock, shortcuts, cancel,
        [this](const std::string& stage, const std::string& label, std::size_t done,
               std::size_t total) {
          events.push_back({stage, label, done, total});
          if (stage == cancel_at_stage) cancel = true;
        });
  }

  std::string failure_of_install() {
    try {
      install();
    } catch (const std::exception& failure) {
      return failure.what();
    }
    return "installed";
  }

  std::vector<fs::path> version_directories() {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(root / "versions")) found.push_back(item.path());
    return found;
  }

  nlohmann::json record() {
    return nlohmann::json::parse(read_bytes(root / "installation.json"));
  }

  TemporaryDirectory directory;
  fs::path root;
  std::string hash;
  nlohmann::json entry;
  Network network{false};
  std::atomic<bool> cancel{false};
  std::string cancel_at_stage;
  std::vector<Event> events;
};

TEST_F(LauncherInstaller, InstallsIntoTheVersionDirectoryAndRecordsIt) {
  const LauncherInstallation installation = install();

  const fs::path version_directory = root / "versions" / ("2.0.0-rc.1-" + hash.substr(0, 12));
  EXPECT_EQ(installation.directory, root);
  EXPECT_EQ(installation.executable, version_directory / "ZELTAR Launcher.exe");
  EXPECT_EQ(installation.version, "2.0.0-rc.1");
  EXPECT_TRUE(fs::is_regular_file(version_directory / "package-receipt.json"));
  EXPECT_EQ(version_directories().size(), 1u);

  const std::string text = read_bytes(root / "installation.json");
  const nlohmann::json expected = {{"version", "2.0.0-rc.1"},
                                   {"executable", installation.executable.string()},
                                   {"server", embedded_configuration().at("server")},
                                   {"shortcuts", false}};
  EXPECT_EQ(text, expected.dump(2));
  EXPECT_EQ(text.substr(0, 17), "{\n  \"executable\":");
  EXPECT_NE(text.back(), '\n');

  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].label, "Скачиваем ZELTAR Launcher 2.0.0-rc.1");
  EXPECT_EQ(events[0].done, 0u);
  EXPECT_EQ(events[1].done, events[1].total);  // the cached archive, reported once
  EXPECT_EQ(events[2].stage, "installing");
  EXPECT_EQ(events[2].label, "Проверяем и устанавливаем новую версию");
}

TEST_F(LauncherInstaller, IntactInstalledVersionIsReusedSilently) {
  install();
  events.clear();
  fs::remove(root / "installation.json");
  install();
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(fs::exists(root / "installation.json"));
  EXPECT_EQ(version_directories().size(), 1u);
}

TEST_F(LauncherInstaller, HalfWrittenVersionDirectoryLeadsToASuffixedSibling) {
  const fs::path plain = root / "versions" / ("2.0.0-rc.1-" + hash.substr(0, 12));
  write_bytes(plain / "ZELTAR Launcher.exe", "half written");

  const LauncherInstallation first = install();
  const std::string suffixed = first.executable.parent_path().filename().string();
  EXPECT_EQ(suffixed.size(), plain.filename().string().size() + 13);
  EXPECT_EQ(suffixed.substr(0, plain.filename().string().size() + 1),
            plain.filename().string() + "-");
  EXPECT_EQ(read_bytes(plain / "ZELTAR Launcher.exe"), "half written");

  // The record leads the next run to the sibling: nothing is installed again.
  events.clear();
  EXPECT_EQ(install().executable, first.executable);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(version_directories().size(), 2u);
}

TEST_F(LauncherInstaller, RecordOfAnotherServerIsNotUsed) {
  const fs::path plain = root / "versions" / ("2.0.0-rc.1-" + hash.substr(0, 12));
  write_bytes(plain / "ZELTAR Launcher.exe", "half written");
  const LauncherInstallation first = install();
  nlohmann::json changed = record();
  changed["server"] = "https://elsewhere.example";
  write_bytes(root / "installation.json", changed.dump(2));

  events.clear();
  const LauncherInstallation second = install();
  EXPECT_NE(second.executable, first.executable);
  EXPECT_FALSE(events.empty());
  EXPECT_EQ(version_directories().size(), 3u);
}

TEST_F(LauncherInstaller, DamagedRecordsNeverFailARun) {
  for (const std::string& text : {std::string("{not json"), std::string(16385, ' '),
                                 std::string("[]"), std::string(R"({"executable":7})")}) {
    write_bytes(root / "installation.json", text);
    EXPECT_NO_THROW(install()) << text.substr(0, 20);
  }
}

TEST_F(LauncherInstaller, CancellationDuringExtractionLeavesNoStagingAndKeepsTheArchive) {
  cancel_at_stage = "installing";
  EXPECT_EQ(failure_of_install(), "Operation cancelled");
  EXPECT_TRUE(version_directories().empty());
  EXPECT_TRUE(fs::exists(root / "cache" / (hash + ".zip")));
  EXPECT_FALSE(fs::exists(root / "installation.json"));

  cancel_at_stage.clear();
  cancel = false;
  EXPECT_NO_THROW(install());  // from the cache: the URL leads nowhere
}

TEST_F(LauncherInstaller, RefusesInvalidEntriesBeforeTouchingTheInstallation) {
  const struct {
    const char* key;
    nlohmann::json value;
    const char* message;
  } cases[] = {
      {"hash", std::string(64, 'A'), "Invalid launcher download specification"},
      {"hash", std::string(63, 'a'), "Invalid launcher download specification"},
      {"size", 0, "Invalid launcher download specification"},
      {"size", 134217729, "Invalid launcher download specification"},
      {"algorithm", "sha1", "Invalid launcher download specification"},
      {"algorithm", "SHA256", "Invalid launcher download specification"},
      {"algorithm", 256, "Invalid launcher download specification"},
      {"version", "v2", "Invalid launcher version"},
  };
  const nlohmann::json good = entry;
  for (const auto& c : cases) {
    entry = good;
    entry[c.key] = c.value;
    EXPECT_EQ(failure_of_install(), c.message) << c.key << " " << c.value.dump();
  }
  // A size that is no integer an unsigned 64-bit number holds as written is
  // the JSON library's type error; 4294967297 must not wrap to 1.
  for (const char* size :
       {"1.5", "1e308", "-1", "-4294967295", "18446744073709551616", "134217728.0"}) {
    entry = good;
    entry["size"] = nlohmann::json::parse(size);
    EXPECT_THROW(install(), nlohmann::json::type_error) << size;
  }
  entry = good;
  entry["size"] = nlohmann::json::parse("4294967297");
  EXPECT_EQ(failure_of_install(), "Invalid launcher download specification");
  EXPECT_FALSE(fs::exists(root / "versions"));
  entry = good;
  entry.erase("hash");
  EXPECT_THROW(install(), nlohmann::json::out_of_range);
}

TEST_F(LauncherInstaller, LargestAllowedSizeIsAccepted) {
  entry["size"] = 134217728;
  // Valid as a specification; the cached archive then fails its size check,
  // and the unreachable URL ends the download.
  const std::string failure = failure_of_install();
  EXPECT_NE(failure, "Invalid launcher download specification");
  EXPECT_TRUE(fs::exists(root / "versions"));
}

}  // namespace
}  // namespace zeltar
