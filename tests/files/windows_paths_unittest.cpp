/*
 * Checks canonical paths and the detection of links against real directories. The part of a path
 * that exists takes its form from the disk, with links followed, and the rest is tidied as text;
 * expected paths are therefore built on a base that is itself canonical. The link tests use a
 * fixture made outside this program and skip themselves without it.
 */
#include "files/windows_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

using testing::TemporaryDirectory;
using testing::write_bytes;

// Changes only a to z, by subtracting 32: 'b' (98) becomes 'B' (66). Other characters are left as
// they are.
std::wstring upper(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c -= L'a' - L'A';
  }
  return text;
}

TEST(WeaklyCanonicalPath, ExistingPartTakesItsNameOnDiskAndTheRestIsNormalised) {
  TemporaryDirectory directory;
  const fs::path base = weakly_canonical_path(directory.path());
  // The expected paths all hang from this base, so there is no point in going on if it is not
  // absolute.
  ASSERT_TRUE(base.is_absolute());
  fs::create_directories(base / "Launcher" / "bin");
  write_bytes(base / "Launcher" / "bin" / "App.dll", "x");

  // In the third row the missing folder new is cancelled by the ".." after it, which leads back to
  // the existing bin, and more\x.txt is added there. In the last row LAUNCHER takes the spelling
  // on disk, while Missing, which is not on disk, keeps the one it was given.
  const struct {
    std::wstring input;
    fs::path expected;
  } cases[] = {
      {upper((base / "Launcher" / "bin" / "App.dll").native()), base / "Launcher" / "bin" / "App.dll"},
      {base.native() + L"/Launcher//bin/", base / "Launcher" / "bin"},
      {base.native() + L"\\Launcher\\new\\..\\bin\\.\\more\\x.txt", base / "Launcher" / "bin" / "more" / "x.txt"},
      {base.native() + L"\\missing\\deeper\\..\\x", base / "missing" / "x"},
      {upper(base.native()) + L"\\LAUNCHER\\Missing", base / "Launcher" / "Missing"},
  };
  for (const auto& c : cases) {
    // Compared as exact text, so letter case, the kind of separator and a trailing slash all
    // count.
    EXPECT_EQ(weakly_canonical_path(c.input).native(), c.expected.native()) << c.input;
  }
}

TEST(WeaklyCanonicalPath, RelativePathsStartAtTheCurrentDirectory) {
  TemporaryDirectory directory;
  const fs::path previous = fs::current_path();
  fs::current_path(directory.path());
  // There is no a in the new directory, so the ".." cancels it as text and b is left.
  const fs::path result = weakly_canonical_path("a/../b");
  fs::current_path(previous);
  EXPECT_EQ(result.native(), (weakly_canonical_path(directory.path()) / "b").native());
}

TEST(IsReparsePoint, PlainAndMissingItemsAreNone) {
  TemporaryDirectory directory;
  write_bytes(directory.path() / "file.txt", "x");
  for (const fs::path& path : {directory.path(), directory.path() / "file.txt",
                               directory.path() / "missing", directory.path() / "no" / "where"}) {
    // A missing item, even one whose parent is missing, counts as no link and not as an error. The
    // overload without an error_code must therefore return false here as well, and not throw.
    std::error_code error;
    EXPECT_FALSE(is_reparse_point(path, error)) << path;
    EXPECT_FALSE(error) << path << ": " << error.message();
    EXPECT_FALSE(is_reparse_point(path)) << path;
  }
}

// Made on the Linux side by test_links.py (see install_path_unittest.cpp):
// D/sub/, D/inner -> sub, D/out -> ../outside, D/filelink -> ../outside/secret.txt,
// Dlink -> D.
using testing::link_fixture;

TEST(WindowsPathsThroughLinks, LinksAreReparsePoints) {
  const fs::path fixture = link_fixture();
  if (fixture.empty()) GTEST_SKIP() << "needs links made by test_links.py";
  EXPECT_TRUE(is_reparse_point(fixture / "D" / "out"));
  // D/filelink is left out: Wine 8 marks Unix links to directories as
  // reparse points but not links to files (Windows marks both).
  EXPECT_TRUE(is_reparse_point(fixture / "Dlink"));
  // A directory that merely contains links, as D does, is not one itself.
  EXPECT_FALSE(is_reparse_point(fixture / "D" / "sub"));
  EXPECT_FALSE(is_reparse_point(fixture / "D"));
  // What a link leads to is not itself a link.
  EXPECT_FALSE(is_reparse_point(fixture / "D" / "out" / "secret.txt"));
}

TEST(WindowsPathsThroughLinks, CanonicalFormFollowsLinksInTheExistingPart) {
  const fs::path fixture = link_fixture();
  if (fixture.empty()) GTEST_SKIP() << "needs links made by test_links.py";
  const fs::path d = weakly_canonical_path(fixture / "D");
  const fs::path outside = weakly_canonical_path(fixture / "outside");
  // The link is followed first and the remaining names are added to its target, so nothing of D is
  // left in the result.
  EXPECT_EQ(weakly_canonical_path(fixture / "D" / "out" / "new" / "x").native(),
            (outside / "new" / "x").native());
  // A link in the last place is followed too, not only one on the way.
  EXPECT_EQ(weakly_canonical_path(fixture / "D" / "filelink").native(),
            (outside / "secret.txt").native());
  EXPECT_EQ(weakly_canonical_path(fixture / "Dlink").native(), d.native());
  // Two links in one path: Dlink leads to D and inner to sub, so y ends up in D/sub.
  EXPECT_EQ(weakly_canonical_path(fixture / "Dlink" / "inner" / "y").native(),
            (d / "sub" / "y").native());
}

}  // namespace
}  // namespace zeltar
