#include "files/install_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "base/failure.h"
#include "files/windows_paths.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

using testing::TemporaryDirectory;

// Every way a name becomes a path below a directory, as the gate's users call it.
struct Resolver {
  // Printed with a failed check, since one table runs through several resolvers.
  const char* what;
  std::function<fs::path(const fs::path& directory, const std::string& relative)> resolve;
};

// The second entry builds a new gate for each call, so nothing remembered from one name can affect
// the next. Reuse of one gate is checked separately inside the tests.
const Resolver resolvers[] = {
    {"resolve_install_path",
     [](const fs::path& d, const std::string& r) { return resolve_install_path(d, r); }},
    {"TreeWriterGate",
     [](const fs::path& d, const std::string& r) { return TreeWriterGate(d).resolve(r); }},
};

// Gives the Failure's text, or "accepted" when resolve returns. A refusal must also carry code 0,
// checked here so that the tables need only list messages. Exceptions of other types are not
// caught and fail the calling test.
std::string outcome_through(const Resolver& resolver, const fs::path& directory,
                            const std::string& relative) {
  try {
    resolver.resolve(directory, relative);
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, 0) << relative;
    return failure.what();
  }
  return "accepted";
}

// Folds only A to Z, by adding the distance between the ASCII cases: 'A' (65) plus 32 gives 'a'
// (97). Other letters stay as they are, so a difference in their case still counts.
std::wstring lowered(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c += L'a' - L'A';
  }
  return text;
}

TEST(ResolveInstallPath, JoinsPlainNamesInCanonicalForm) {
  TemporaryDirectory directory;
  // The resolvers get the directory as the system gave it, while the results are canonical, so the
  // expected paths have to start from the canonical form.
  const fs::path base = weakly_canonical_path(directory.path());
  // Only this folder exists, so the rows under a/ cross from a folder on disk to missing names,
  // and the others are missing from their first part on.
  fs::create_directories(base / "a");
  // The last four rows come close to a device name without being one: 0 and 10 are not among the
  // reserved numbers, and console and aux1 merely begin with a reserved word.
  const struct {
    std::string relative;
    fs::path expected;
  } cases[] = {
      {"a/b/c.txt", base / "a" / "b" / "c.txt"},
      {"a\\b\\c.txt", base / "a" / "b" / "c.txt"},
      {"a//b", base / "a" / "b"},
      {"a\\/b", base / "a" / "b"},
      {".hidden", base / ".hidden"},
      {"name.txt", base / "name.txt"},
      {"ZELTAR Launcher.exe", base / "ZELTAR Launcher.exe"},
      {"лаунчер/файл.txt", base / L"лаунчер" / L"файл.txt"},
      {"COM0", base / "COM0"},
      {"LPT10", base / "LPT10"},
      {"console", base / "console"},
      {"aux1", base / "aux1"},
  };
  for (const Resolver& resolver : resolvers) {
    for (const auto& c : cases) {
      // native() compares the exact text. The path type's own comparison goes part by part and
      // would not notice a forward slash left in the result.
      EXPECT_EQ(resolver.resolve(directory.path(), c.relative).native(), c.expected.native())
          << resolver.what << " " << c.relative;
    }
  }
  // One writer's gate for every name: a folder is resolved once, however
  // its name is written.
  TreeWriterGate writer(directory.path());
  for (const auto& c : cases) {
    EXPECT_EQ(writer.resolve(c.relative).native(), c.expected.native()) << c.relative;
  }
}

TEST(ResolveInstallPath, RefusesWhatCouldLeaveTheDirectoryOrNameADevice) {
  TemporaryDirectory directory;
  // 4097 bytes is one more than the longest text accepted. The row with the NUL gives its length,
  // 3, because a string made from the literal alone would end after "a" and be accepted.
  const struct {
    std::string relative;
    std::string message;
  } cases[] = {
      {"", "Invalid installation path"},
      {std::string(4097, 'a'), "Invalid installation path"},
      {"C:a", "Invalid installation path"},
      {"a:b", "Invalid installation path"},
      {"file.txt:stream", "Invalid installation path"},
      {std::string("a\0b", 3), "Invalid installation path"},
      // The text checks come first, whatever else is wrong.
      {"/a:b", "Invalid installation path"},
      {"\xC3(", "Invalid UTF-8 text"},
      {"/a", "Absolute installation paths are forbidden"},
      {"\\a", "Absolute installation paths are forbidden"},
      {"\\\\server\\share\\a", "Absolute installation paths are forbidden"},
      {"//server/share/a", "Absolute installation paths are forbidden"},
      {"a/b/", "Invalid installation path component"},
      {"a\\", "Invalid installation path component"},
      {"./a", "Invalid installation path component"},
      {"a/../b", "Invalid installation path component"},
      {"..", "Invalid installation path component"},
      {"name.", "Invalid installation path component"},
      {"name ", "Invalid installation path component"},
      {"dir./x", "Invalid installation path component"},
      {"a<b", "Invalid installation path component"},
      {"a>b", "Invalid installation path component"},
      {"a\"b", "Invalid installation path component"},
      {"a|b", "Invalid installation path component"},
      {"what?", "Invalid installation path component"},
      {"a*", "Invalid installation path component"},
      {"a\tb", "Invalid installation path character"},
      {"a/\x1f", "Invalid installation path character"},
      {"nul", "Reserved Windows path"},
      {"Com1.txt", "Reserved Windows path"},
      {"con", "Reserved Windows path"},
      {"Nul.txt", "Reserved Windows path"},
      {"com1.log", "Reserved Windows path"},
      {"CON.txt.bak", "Reserved Windows path"},
      {"LPT9", "Reserved Windows path"},
      {"prn", "Reserved Windows path"},
      {"dir/aux.txt", "Reserved Windows path"},
  };
  for (const Resolver& resolver : resolvers) {
    for (const auto& c : cases) {
      EXPECT_EQ(outcome_through(resolver, directory.path(), c.relative), c.message)
          << resolver.what << " " << c.relative;
    }
  }
}

TEST(ResolveInstallPath, LongestTextIs4096Bytes) {
  TemporaryDirectory directory;
  // Eight bytes a round reach exactly 4096 after 512 rounds, so the resize changes nothing. The
  // text then ends in a slash, which would be refused as an empty last component; the 'z' replaces
  // it.
  std::string text;
  while (text.size() < 4096) text += "abcdefg/";
  text.resize(4096);
  text.back() = 'z';
  // The 1 is the separator between directory and name. The text is ASCII, so its 4096 bytes become
  // 4096 wide characters.
  EXPECT_EQ(resolve_install_path(directory.path(), text).native().size(),
            weakly_canonical_path(directory.path()).native().size() + 1 + 4096);
}

TEST(ResolveInstallPath, LetterCaseOfTheDirectoryChangesNothing) {
  TemporaryDirectory directory;
  const fs::path launcher = weakly_canonical_path(directory.path()) / "Launcher";
  fs::create_directories(launcher);
  std::wstring upper = launcher.native();
  for (wchar_t& c : upper) {
    if (c >= L'a' && c <= L'z') c -= L'a' - L'A';
  }
  // Both sides are folded because the test does not fix which spelling comes back. It requires
  // that a directory written in another letter case is still seen as containing the result, and
  // not as one the path has left.
  EXPECT_EQ(lowered(resolve_install_path(upper, "bin/a.dll").native()),
            lowered((launcher / "bin" / "a.dll").native()));
  EXPECT_EQ(lowered(resolve_install_path(lowered(launcher.native()), "a").native()),
            lowered((launcher / "a").native()));
}

// The gate takes the directory's spelling before the directory is there;
// made then in another letter case, what the file system answers for a name
// below it is still inside, for letters every volume folds.
TEST(ResolveInstallPath, DirectoryMadeLaterInAnotherLetterCaseHoldsItsNames) {
  TemporaryDirectory directory;
  const fs::path base = weakly_canonical_path(directory.path());
  const InstallPathGate gate(base / L"\u0414\u041e\u041c");
  fs::create_directories(base / L"\u0434\u043e\u043c" / "sub");
  EXPECT_EQ(lowered(gate.resolve("sub/a.txt").native()),
            lowered((base / L"\u0434\u043e\u043c" / "sub" / "a.txt").native()));
}

TEST(ResolveInstallPath, DirectoryNeedNotExistNorBeAbsolute) {
  TemporaryDirectory directory;
  const fs::path missing = directory.path() / "not" / "yet";
  EXPECT_EQ(resolve_install_path(missing, "a/b").native(),
            (weakly_canonical_path(directory.path()) / "not" / "yet" / "a" / "b").native());

  // The current directory belongs to the whole process, so it is put back before the check.
  // Windows also refuses to remove a directory that is some process's current one, which would
  // hinder the cleanup of the temporary directory.
  const fs::path previous = fs::current_path();
  fs::current_path(directory.path());
  const fs::path result = resolve_install_path("staging", "x.txt");
  fs::current_path(previous);
  EXPECT_EQ(result.native(), (weakly_canonical_path(directory.path()) / "staging" / "x.txt").native());
}

// Links and junctions cannot be made under Wine from a Windows program; the
// process test test_links.py makes them on the Linux side and runs these with
// ZELTAR_LINK_FIXTURE naming the fixture directory:
//   D/sub/            a directory
//   D/inner -> sub    a link that stays inside D
//   D/out -> ../outside, D/filelink -> ../outside/secret.txt
//   D/sibling -> ../D2, a directory whose name begins with D's
//   Dlink -> D        the directory itself reached through a link
//   ǅ/j -> ../ǆ      a sibling that only some volumes take for the directory
using testing::link_fixture;

TEST(ResolveInstallPathThroughLinks, LinkLeadingOutOfTheDirectoryIsRefused) {
  const fs::path fixture = link_fixture();
  if (fixture.empty()) GTEST_SKIP() << "needs links made by test_links.py";
  const fs::path d = fixture / "D";
  // The names cover a link itself, items behind it, a link to a file, and a sibling. The sibling's
  // target D2/x begins with the same text as D, so comparing paths as plain text without minding
  // the separator would let it pass.
  const std::vector<std::string> names = {"out", "out/x", "out/new/deeper.txt", "filelink",
                                          "sibling/x"};
  for (const Resolver& resolver : resolvers) {
    for (const std::string& relative : names) {
      EXPECT_EQ(outcome_through(resolver, d, relative), "Installation path escapes its directory")
          << resolver.what << " " << relative;
    }
  }
  // One writer's gate for all names: a folder resolved once stays refused.
  TreeWriterGate writer(d);
  // A good name goes first: the gate must accept it, and that success must not loosen the refusals
  // that follow.
  EXPECT_NO_THROW(writer.resolve("sub/new.txt"));
  for (const std::string& relative : names) {
    // A resolver made on the spot hands each name to the shared gate and ignores the directory
    // argument, so that outcome_through can serve here too.
    EXPECT_EQ(outcome_through({"one TreeWriterGate", [&](const fs::path&, const std::string& r) {
                                 return writer.resolve(r);
                               }},
                              d, relative),
              "Installation path escapes its directory")
        << relative;
  }
  // Opening a file checks what the open reached.
  const InstallPathGate gate(d);
  // Both names lead to the same existing file outside D, so the open cannot fail merely for want
  // of a file.
  for (const std::string relative : {"filelink", "out/secret.txt"}) {
    try {
      gate.open_file(relative);
      // ADD_FAILURE records the failure without leaving the test, so the second name is still
      // tried.
      ADD_FAILURE() << "opened " << relative;
    } catch (const Failure& failure) {
      EXPECT_STREQ(failure.what(), "Installation path escapes its directory") << relative;
    }
  }
}

TEST(ResolveInstallPathThroughLinks, LinksThatStayInsideResolveToTheirTarget) {
  const fs::path fixture = link_fixture();
  if (fixture.empty()) GTEST_SKIP() << "needs links made by test_links.py";
  const fs::path d = weakly_canonical_path(fixture / "D");
  for (const Resolver& resolver : resolvers) {
    // The expected path names sub and not inner, because the result is the canonical form, in
    // which a link is replaced by its target.
    EXPECT_EQ(resolver.resolve(fixture / "D", "inner/x.txt").native(),
              (d / "sub" / "x.txt").native())
        << resolver.what;
    // A directory reached through a link is judged by where the link leads.
    EXPECT_EQ(resolver.resolve(fixture / "Dlink", "sub/x.txt").native(),
              (d / "sub" / "x.txt").native())
        << resolver.what;
  }
}

// Where volumes' tables differ, containment takes the names apart: a fold
// that some volume does not make would let a way out pass.
TEST(ResolveInstallPathThroughLinks, SiblingOnlySomeVolumesTakeForTheDirectoryIsOutside) {
  const fs::path fixture = link_fixture();
  if (fixture.empty()) GTEST_SKIP() << "needs links made by test_links.py";
  for (const Resolver& resolver : resolvers) {
    EXPECT_EQ(outcome_through(resolver, fixture / L"\u01c5", "j/x"),
              "Installation path escapes its directory")
        << resolver.what;
  }
}

}  // namespace
}  // namespace zeltar
