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
  }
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
