#include "package/staging_directory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "files/file_system.h"
#include "files/windows_paths.h"
#include "support/test_support.h"

namespace zeltar {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::write_bytes;

TEST(StagingDirectory, UncommittedStagingIsRemovedWithItsFiles) {
  TemporaryDirectory versions;
  const fs::path staging = fs::weakly_canonical(versions.path()) / ".staging-00112233445566778899aabb";
  write_bytes(staging / "ui" / "index.html", "<html>");
  write_bytes(staging / "ZELTAR Launcher.exe", "MZ");
  { StagingDirectory guard(staging, fs::weakly_canonical(versions.path())); }
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::exists(versions.path()));
}

TEST(StagingDirectory, EmptyUncommittedStagingIsRemoved) {
  TemporaryDirectory versions;
  const fs::path root = fs::weakly_canonical(versions.path());
  const fs::path staging = root / ".staging-empty";
  fs::create_directories(staging);
  { StagingDirectory guard(staging, root); }
  EXPECT_FALSE(fs::exists(staging));
}

TEST(StagingDirectory, RemovesNothingItMustNot) {
  TemporaryDirectory versions;
  const fs::path root = fs::weakly_canonical(versions.path());
  const struct {
    fs::path path;
    bool commit;
  } cases[] = {
      {root / ".staging-committed", true},
      {root / "1.0.0-0123456789ab", false},          // not a staging name
      {root / "nested" / ".staging-deep", false},    // not directly in the root
      {root / ".stagin", false},                     // shorter than the prefix
  };
  for (const auto& c : cases) {
    write_bytes(c.path / "file", "kept");
    {
      StagingDirectory guard(c.path, root);
      guard.committed = c.commit;
    }
    EXPECT_TRUE(fs::exists(c.path / "file")) << c.path.string();
  }
}

TEST(StagingDirectory, MissingDirectoryRaisesNothing) {
  TemporaryDirectory versions;
  const fs::path root = fs::weakly_canonical(versions.path());
  EXPECT_NO_THROW({ StagingDirectory guard(root / ".staging-never-made", root); });
}

TEST(StagingDirectory, StaleStagingDirectoriesAreRemovedAndNothingElse) {
  TemporaryDirectory versions;
  const fs::path root = fs::weakly_canonical(versions.path());
  write_bytes(root / ".staging-00112233445566778899aabb" / "ui" / "app.js", "left by a kill");
  fs::create_directories(root / ".staging-ffeeddccbbaa998877665544");
  write_bytes(root / "1.0.0-0123456789ab" / "ZELTAR Launcher.exe", "MZ");
  write_bytes(root / ".staging-a-file", "not a directory");
  write_bytes(root / "nested" / ".staging-deep" / "file", "not directly in the root");

  remove_stale_staging_directories(root);

  EXPECT_FALSE(fs::exists(root / ".staging-00112233445566778899aabb"));
  EXPECT_FALSE(fs::exists(root / ".staging-ffeeddccbbaa998877665544"));
  EXPECT_TRUE(fs::exists(root / "1.0.0-0123456789ab" / "ZELTAR Launcher.exe"));
  EXPECT_TRUE(fs::exists(root / ".staging-a-file"));
  EXPECT_TRUE(fs::exists(root / "nested" / ".staging-deep" / "file"));
}

TEST(StagingDirectory, StaleCleanUpOfAMissingRootRaisesNothing) {
  TemporaryDirectory versions;
  EXPECT_NO_THROW(remove_stale_staging_directories(versions.path() / "absent"));
}

bool runs_on_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Names below `root`, never entering links.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> names;
  for (const TreeItem& item : list_tree(root)) names.insert(item.path.generic_string());
  return names;
}

// The lock is per session: a setup of another session may be extracting
// into a staging directory while this one sweeps.
TEST(StagingDirectory, ALiveStagingDirectoryOutlivesTheSweep) {
  TemporaryDirectory versions;
  const fs::path root = fs::weakly_canonical(versions.path());
  const fs::path live = root / ".staging-00112233445566778899aabb";
  const fs::path stale = root / ".staging-ffeeddccbbaa998877665544";
  const std::set<std::string> extracted = {"ZELTAR Launcher.exe", "ui", "ui/index.html"};
  write_bytes(stale / "ui" / "index.html", "left by a kill");
  {
    HeldDirectory held(live);
    write_bytes(live / "ZELTAR Launcher.exe", "MZ");
    write_bytes(live / "ui" / "index.html", "<html>");

    EXPECT_NO_THROW(remove_stale_staging_directories(root));

    EXPECT_EQ(files_under(live), extracted);
    EXPECT_FALSE(fs::exists(stale));

    // Its own run still moves it into place.
    held.move_to(root / "1.0.0-0123456789ab");
    EXPECT_EQ(files_under(root / "1.0.0-0123456789ab"), extracted);
    EXPECT_FALSE(fs::exists(live));
  }
  // Once no run holds it, a left-behind one is swept like any other.
  {
    HeldDirectory held(live);
    write_bytes(live / "ZELTAR Launcher.exe", "MZ");
  }
  remove_stale_staging_directories(root);
  EXPECT_FALSE(fs::exists(live));
  EXPECT_TRUE(fs::exists(root / "1.0.0-0123456789ab" / "ui" / "index.html"));
}

// test_package_links.py makes, with ZELTAR_LINK_FIXTURE naming it:
//   outside/             a.txt and sub/b.txt, which must survive
//   outside.txt          a file, which must survive
//   versions/.staging-00112233445566778899aabb/
//                        ZELTAR Launcher.exe, ui/index.html, and the links
//                        assets -> outside/ and ui/extra.css -> outside.txt
TEST(StagingDirectoryThroughLinks, LinksAreRemovedNeverFollowed) {
  const fs::path fixture = testing::link_fixture();
  if (fixture.empty()) GTEST_SKIP() << "needs links made by test_package_links.py";
  const fs::path root = weakly_canonical_path(fixture / "versions");
  const fs::path staging = root / ".staging-00112233445566778899aabb";
  // Wine marks only links to directories as reparse points.
  ASSERT_TRUE(is_reparse_point(staging / "assets"));

  { StagingDirectory guard(staging, root); }

  if (runs_on_wine()) {
    // Wine applies every call to what a Unix link leads to, deleting too, so
    // a Windows program cannot remove such a link: it stays, with the
    // directories that hold it, and everything else is gone.
    EXPECT_EQ(files_under(staging),
              (std::set<std::string>{"assets", "ui", "ui/extra.css"}));
  } else {
    EXPECT_FALSE(fs::exists(staging));
  }
  EXPECT_EQ(testing::read_bytes(fixture / "outside" / "a.txt"), "outside a");
  EXPECT_EQ(testing::read_bytes(fixture / "outside" / "sub" / "b.txt"), "outside b");
  EXPECT_EQ(testing::read_bytes(fixture / "outside.txt"), "outside file");
}

}  // namespace
}  // namespace zeltar
