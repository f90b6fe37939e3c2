#include "files/unpacked_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "support/windows_name_pairs.h"

namespace zeltar {
namespace {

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

TEST(UnpackedTree, NamesWindowsTakesForOneAreOneItem) {
  for (const testing::WindowsNamePair& pair : testing::windows_name_pairs()) {
    UnpackedTree files;
    files.add(pair.a, false);
    files.add(pair.b, false);
    EXPECT_EQ(files.find(pair.a) == files.find(pair.b), pair.same) << pair.a << " " << pair.b;

    UnpackedTree file_and_folder;
    EXPECT_EQ(refused_at(file_and_folder, {{pair.a.c_str(), false}, {pair.b.c_str(), true}}),
              pair.same ? 1 : -1)
        << pair.a << " " << pair.b;
  }
}

// What extraction leaves of these depends on the disk: refused, whether
// both are files or both folders, and in either order.
TEST(UnpackedTree, NamesOnlySomeVolumesTakeForOneAreRefused) {
  for (const testing::VolumeDependentPair& pair : testing::volume_dependent_name_pairs()) {
    for (const auto& [first, second] : {std::pair{pair.a, pair.b}, std::pair{pair.b, pair.a}}) {
      for (const bool folders : {false, true}) {
        UnpackedTree tree;
        const std::string below = folders ? "/x" : "";
        tree.add(first + below, false);
        try {
          tree.add(second + below, false);
          ADD_FAILURE() << pair.letters << ": " << second << below << " accepted";
        } catch (const Failure& failure) {
          EXPECT_STREQ(failure.what(),
                       "Archive holds names only some Windows volumes take for one")
              << pair.letters << ": " << second << below;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zeltar
