#include "driver/setup_copy.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/signed_programs.h"
#include "support/test_support.h"
#include "trust/hash.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

using testing::signed_program;

nlohmann::json naming(const fs::path& file) {
  return {{"setup",
           {{"url", "https://127.0.0.1/files/setup.exe"},
            {"algorithm", "sha256"},
            {"hash", file_digest(file, "sha256")},
            {"size", fs::file_size(file)}}}};
}

std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& item : testing::items_under(directory)) names.push_back(item);
  return names;
}

// A swap of the installed copy stopped between its two moves, in a directory
// of its own: the installed copy missing, the one moved aside and the one to
// come in beside it when given, and the running setup (signed.exe) copied
// beside itself when asked.
struct StoppedSwap {
  StoppedSwap(const std::optional<std::string>& moved_aside,
              const std::optional<std::string>& coming_in, bool setup_beside_running)
      : install(directory.path() / "install"),
        places{signed_program("signed.exe"), directory.path() / "run" / "ZELTAR Setup.exe",
               install / "ZELTAR Setup.exe", install / "cache"} {
    fs::create_directories(places.beside.parent_path());
    fs::create_directories(install);
    if (setup_beside_running) fs::copy_file(places.running, places.beside);
    if (moved_aside) testing::write_bytes(install / "ZELTAR Setup.exe.old-0a1b2c", *moved_aside);
    if (coming_in) testing::write_bytes(install / "ZELTAR Setup.exe.new", *coming_in);
  }
  testing::TemporaryDirectory directory;
  fs::path install;
  SetupCopyPlaces places;
};

// A swap of the installed copy stopped between its two moves: the installed
// copy missing, the one moved aside and the one to come in beside it. The
// running setup is signed; the document names "renewed.exe" (same signer)
// unless a row says otherwise.
TEST(RestoreSetupCopy, PutsBackTheWholeNewCopyOrElseTheOldOne) {
  const std::string old_setup = "the setup installed before, whole";
  const std::string running = testing::read_bytes(signed_program("signed.exe"));
  const std::string named = testing::read_bytes(signed_program("renewed.exe"));
  const std::string other = testing::read_bytes(signed_program("other-publisher.exe"));
  const auto which = [&](const std::string& bytes) -> std::string {
    if (bytes == old_setup) return "old";
    if (bytes == running) return "running";
    if (bytes == named) return "named";
    return "something else";
  };
  const struct {
    const char* what;
    std::optional<std::string> moved_aside, coming_in;
    const char* document_names;  // a signed program, or nullptr for no "setup" entry
    bool setup_beside_running;
    const char* wins;
  } cases[] = {
      {"old and new whole: the named new one", old_setup, named, "renewed.exe", false, "named"},
      {"old and new whole: the new one is the setup beside the running one", old_setup, running,
       nullptr, true, "running"},
      {"old and a torn new", old_setup, named.substr(0, named.size() / 2), "renewed.exe", false,
       "old"},
      {"old and a named new one of another signer", old_setup, other, "other-publisher.exe",
       false, "old"},
      {"only old", old_setup, std::nullopt, "renewed.exe", false, "old"},
      {"only new", std::nullopt, named, "renewed.exe", false, "named"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StoppedSwap swap(c.moved_aside, c.coming_in, c.setup_beside_running);
    const fs::path& install = swap.install;
    const SetupCopyPlaces& places = swap.places;
    const nlohmann::json payload =
        c.document_names ? naming(signed_program(c.document_names)) : nlohmann::json::object();

    restore_setup_copy(payload, places);
    EXPECT_EQ(names_in(install), std::vector<std::string>{"ZELTAR Setup.exe"});
    ASSERT_TRUE(fs::exists(places.installed));
    EXPECT_EQ(which(testing::read_bytes(places.installed)), c.wins);
  }
}

// Before the document is known only the setup beside the running one can
// vouch for the new copy; without it the old one comes back at once, so that
// a run that fails early still leaves a whole copy. A new copy that only the
// document could vouch for stays where it is, for restore_setup_copy.
TEST(RestoreSetupCopyBeforeDocument, PutsBackTheSetupBesideOrElseTheOldOne) {
  const std::string old_setup = "the setup installed before, whole";
  const std::string running = testing::read_bytes(signed_program("signed.exe"));
  const std::string named = testing::read_bytes(signed_program("renewed.exe"));
  const struct {
    const char* what;
    std::optional<std::string> moved_aside, coming_in;
    bool setup_beside_running;
    std::optional<std::string> installed;  // nullopt: still missing
    std::vector<std::string> left;
  } cases[] = {
      {"old and a torn new", old_setup, running.substr(0, running.size() / 2), true, old_setup,
       {"ZELTAR Setup.exe", "ZELTAR Setup.exe.new"}},
      {"old and the setup beside the running one", old_setup, running, true, running,
       {"ZELTAR Setup.exe", "ZELTAR Setup.exe.old-0a1b2c"}},
      {"old and a whole signed new one, no setup beside", old_setup, named, false, old_setup,
       {"ZELTAR Setup.exe", "ZELTAR Setup.exe.new"}},
      {"only old", old_setup, std::nullopt, false, old_setup, {"ZELTAR Setup.exe"}},
      {"only a new one that the document must vouch for", std::nullopt, named, false,
       std::nullopt, {"ZELTAR Setup.exe.new"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StoppedSwap swap(c.moved_aside, c.coming_in, c.setup_beside_running);
    const fs::path& install = swap.install;
    const SetupCopyPlaces& places = swap.places;

    restore_setup_copy_before_document(places);
    EXPECT_EQ(names_in(install), c.left);
    if (c.installed) {
      ASSERT_TRUE(fs::exists(places.installed));
      EXPECT_EQ(testing::read_bytes(places.installed), *c.installed);
    } else {
      EXPECT_FALSE(fs::exists(places.installed));
    }
  }
}

TEST(RestoreSetupCopy, AnInstalledCopyStaysAndOnlyTheLeftoversGo) {
  testing::TemporaryDirectory directory;
  const fs::path installed = directory.path() / "ZELTAR Setup.exe";
  testing::write_bytes(installed, "the installed setup");
  testing::write_bytes(directory.path() / "ZELTAR Setup.exe.old-0a1b2c", "moved aside earlier");
  fs::copy_file(signed_program("renewed.exe"), directory.path() / "ZELTAR Setup.exe.new");
  const SetupCopyPlaces places{signed_program("signed.exe"), directory.path() / "run.exe",
                               installed, directory.path() / "cache"};

  restore_setup_copy(naming(signed_program("renewed.exe")), places);
  EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"ZELTAR Setup.exe"});
  EXPECT_EQ(testing::read_bytes(installed), "the installed setup");
}

// The whole update starts with it: without a "setup" entry and with no setup
// beside the running one there is nothing to copy in, so only what was put
// back keeps the installation's copy of the setup.
TEST(UpdateSetupCopy, AStoppedSwapLeavesAWholeCopyAfterTheNextRun) {
  testing::TemporaryDirectory directory;
  const fs::path installed = directory.path() / "ZELTAR Setup.exe";
  testing::write_bytes(directory.path() / "ZELTAR Setup.exe.old-0a1b2c", "the setup before");
  const SetupCopyPlaces places{signed_program("signed.exe"), directory.path() / "run" / "x.exe",
                               installed, directory.path() / "cache"};
  Network network(true);
  const std::atomic<bool> cancel{false};

  update_setup_copy(nlohmann::json::object(), network, places, cancel);
  EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"ZELTAR Setup.exe"});
  EXPECT_EQ(testing::read_bytes(installed), "the setup before");
}

}  // namespace
}  // namespace zeltar
