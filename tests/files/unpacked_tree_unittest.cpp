#include "files/unpacked_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"

namespace zeltar {
namespace {

TEST(WindowsNameKey, NamesWindowsReadsAsOneShareAKey) {
  const std::pair<const char*, const char*> same[] = {
      {"ui/app.js", "UI/APP.JS"},
      {"ui/app.js", "ui\\app.js"},
      {"ui/app.js", "ui//app.js"},
      {"ui/app.js", "ui\\\\/app.js"},
      {"\xd0\xbb\xd0\xb0\xd1\x83\xd0\xbd\xd1\x87\xd0\xb5\xd1\x80",   // лаунчер
       "\xd0\x9b\xd0\x90\xd0\xa3\xd0\x9d\xd0\xa7\xd0\x95\xd0\xa0"},  // ЛАУНЧЕР
      {"\xd1\x91\xd0\xb6", "\xd0\x81\xd0\x96"},                    // ёж, ЁЖ
      {"caf\xc3\xa9", "CAF\xc3\x89"},                               // café, CAFÉ
  };
  for (const auto& [a, b] : same) EXPECT_EQ(windows_name_key(a), windows_name_key(b)) << a;

  const std::pair<const char*, const char*> different[] = {
      {"ui/app.js", "ui/app.j"},
      {"ui/app.js", "uiapp.js"},
      {"a\xc3\xb7", "a\xc3\x97"},  // the division and multiplication signs are no letter pair
      {"ui.js", "ui-js"},
  };
  for (const auto& [a, b] : different) EXPECT_NE(windows_name_key(a), windows_name_key(b)) << a;
}

struct Entry {
  const char* name;
  bool is_directory;
};

// The entries, in order; the index of the one refused, or -1.
int refused_at(UnpackedTree& tree, const std::vector<Entry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    try {
      tree.add(entries[i].name, entries[i].is_directory);
    } catch (const Failure& failure) {
      EXPECT_STREQ(failure.what(), "Archive names one item as a file and as a folder");
      return static_cast<int>(i);
    }
  }
  return -1;
}

TEST(UnpackedTree, AFileAndAFolderOfOneNameClashInEitherOrder) {
  const struct {
    const char* what;
    std::vector<Entry> entries;
    int refused;
  } cases[] = {
      {"folder entry, then a file", {{"ui", true}, {"ui", false}}, 1},
      {"file, then a folder entry", {{"ui", false}, {"UI", true}}, 1},
      {"file, then an entry below it", {{"ui", false}, {"ui/index.html", false}}, 1},
      {"file, then a folder below it", {{"ui", false}, {"ui\\x", true}}, 1},
      {"entry below, then a file at its folder", {{"ui/index.html", false}, {"Ui", false}}, 1},
      {"deep folder made, then a file half way", {{"a/b/c/d.txt", false}, {"a\\B", false}}, 1},
      {"backslash folder entry over a file", {{"ui/app.js", false}, {"ui\\app.js", true}}, 1},
      {"two files of one name", {{"ui/app.js", false}, {"UI\\APP.JS", false}}, -1},
      {"two folders of one name", {{"ui", true}, {"Ui", true}, {"uI/x", false}}, -1},
      {"a file beside a folder", {{"ui", true}, {"ui.js", false}, {"ui/ui", false}}, -1},
  };
  for (const auto& c : cases) {
    UnpackedTree tree;
    EXPECT_EQ(refused_at(tree, c.entries), c.refused) << c.what;
  }
}

TEST(UnpackedTree, NamesAreSpelledAsTheirFirstCreatorWroteThem) {
  UnpackedTree tree;
  ASSERT_EQ(refused_at(tree, {{"Ui/App.js", false},
                              {"ui\\app.js", false},
                              {"UI/Index.html", false},
                              {"ui/new/", true},
                              {"launcher-release.json", false},
                              {"LAUNCHER-RELEASE.JSON", false}}),
            -1);
  const struct {
    const char* name;
    const char* spelling;  // nullptr: not there
    UnpackedTree::Kind kind;
  } lookups[] = {
      {"ui/app.js", "Ui/App.js", UnpackedTree::Kind::file},
      {"ui/index.html", "Ui/Index.html", UnpackedTree::Kind::file},
      {"UI", "Ui", UnpackedTree::Kind::folder},
      {"ui\\NEW", "Ui/new", UnpackedTree::Kind::folder},
      {"Launcher-Release.json", "launcher-release.json", UnpackedTree::Kind::file},
      {"ui/style.css", nullptr, UnpackedTree::Kind::file},
      {"app.js", nullptr, UnpackedTree::Kind::file},
  };
  for (const auto& l : lookups) {
    const UnpackedTree::Item* item = tree.find(l.name);
    if (l.spelling == nullptr) {
      EXPECT_EQ(item, nullptr) << l.name;
      continue;
    }
    ASSERT_NE(item, nullptr) << l.name;
    EXPECT_EQ(item->spelling, l.spelling) << l.name;
    EXPECT_EQ(item->kind, l.kind) << l.name;
  }
  EXPECT_EQ(tree.add("ui\\APP.js", false), tree.add("Ui/App.js", false));
}

}  // namespace
}  // namespace zeltar
