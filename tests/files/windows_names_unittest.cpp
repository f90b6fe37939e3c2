#include "files/windows_names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/windows_name_pairs.h"

namespace zeltar {
namespace {

TEST(WindowsNames, EachPairHasTheTablesVerdict) {
  for (const testing::WindowsNamePair& pair : testing::windows_name_pairs()) {
    EXPECT_EQ(same_windows_name(pair.a, pair.b), pair.same) << pair.letters << ": " << pair.a;
    EXPECT_EQ(windows_name_key(pair.a) == windows_name_key(pair.b), pair.same) << pair.a;
    // Every volume agrees on these.
    EXPECT_EQ(same_windows_name_everywhere(pair.a, pair.b), pair.same) << pair.a;
  }
}

TEST(WindowsNames, VolumeDependentPairsAreOneOnlyInTheWidestFold) {
  for (const testing::VolumeDependentPair& pair : testing::volume_dependent_name_pairs()) {
    EXPECT_TRUE(same_windows_name(pair.a, pair.b)) << pair.letters << ": " << pair.a;
    EXPECT_FALSE(same_windows_name_everywhere(pair.a, pair.b)) << pair.letters << ": " << pair.a;
  }
}

// Paths are folded unit by UTF-16 unit, as the path gate and the lock take
// them: a surrogate pair stays as it is.
TEST(WindowsNames, Utf16TextFoldsAsNamesDo) {
  const struct {
    std::wstring text;
    std::wstring widest;
    std::wstring common;
  } cases[] = {
      {L"C:\\users\\\u0434\u043e\u043c\\a.txt", L"C:\\USERS\\\u0414\u041e\u041c\\A.TXT",
       L"C:\\USERS\\\u0414\u041e\u041c\\A.TXT"},
      {L"\u01c5\u03c2\u00b5\u10d0", L"\u01c4\u03a3\u039c\u1c90", L"\u01c5\u03c2\u00b5\u10d0"},
      {L"\u0131\u017f", L"\u0131\u017f", L"\u0131\u017f"},
      {L"\xd801\xdc28", L"\xd801\xdc28", L"\xd801\xdc28"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_folded_text(c.text, NameFold::widest), c.widest);
    EXPECT_EQ(windows_folded_text(c.text, NameFold::common), c.common);
  }
  EXPECT_TRUE(same_windows_path_everywhere(L"C:\\\u0414\u043e\u043c", L"c:\\\u0434\u041e\u041c"));
  EXPECT_FALSE(same_windows_path_everywhere(L"C:\\\u01c5", L"C:\\\u01c6"));
  EXPECT_FALSE(same_windows_path_everywhere(L"C:\\a", L"C:\\ab"));
}

// Bytes that are no well-formed UTF-8 stay as they are, and the characters
// after them fold.
TEST(WindowsNames, BytesThatAreNoCharacterAreKept) {
  const struct {
    std::string part;
    std::string folded;
  } cases[] = {
      {"a\xff" "b", "A\xff" "B"},
      {"\xce" "a", "\xce" "A"},                   // a lead byte without its continuation
      {"\xc0\xb1" "a", "\xc0\xb1" "A"},           // an overlong form of "1"
      {"\xed\xa0\x80" "a", "\xed\xa0\x80" "A"},   // a surrogate
      {"\xce\xb1", "\xce\x91"},                   // alpha, well formed
      {"\xce", "\xce"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_folded_part(c.part), c.folded);
}

TEST(WindowsNames, SeparatorsCountAsOne) {
  const std::pair<const char*, const char*> same[] = {
      {"ui/app.js", "ui\\app.js"},
      {"ui/app.js", "ui//app.js"},
      {"ui/app.js", "ui\\\\/app.js"},
  };
  for (const auto& [a, b] : same) EXPECT_TRUE(same_windows_name(a, b)) << b;
  const std::pair<const char*, const char*> different[] = {
      {"ui/app.js", "uiapp.js"},
      {"ui.js", "ui-js"},
  };
  for (const auto& [a, b] : different) EXPECT_FALSE(same_windows_name(a, b)) << b;
}

TEST(WindowsNames, ParentFoldersOutermostFirst) {
  const struct {
    const char* name;
    std::vector<std::string_view> parents;
  } cases[] = {
      {"app.js", {}},
      {"ui/app.js", {"ui"}},
      {"ui/modules/a/index.js", {"ui", "ui/modules", "ui/modules/a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_folders(c.name), c.parents) << c.name;
}

}  // namespace
}  // namespace zeltar
