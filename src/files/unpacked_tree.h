#pragma once

#include <map>
#include <string>
#include <string_view>

#include "files/windows_names.h"

namespace zeltar {

// What unpacking archive entries, one after another, leaves in an empty
// folder on Windows, by name. Portable, so that the publisher's tool judges a
// package by what the setup's extraction will make of it.
class UnpackedTree {
 public:
  enum class Kind { file, folder };
  struct Item {
    Kind kind;
    std::string spelling;  // as on disk: each part as its first creator wrote it, "/" between
  };

  // Records the entry `relative`: its folders and then the item itself. A
  // file of a name already there replaces it, keeping its spelling; a folder
  // of a name already a folder changes nothing. Raises "Archive names one item
  // as a file and as a folder" when a file meets a folder of its name, or a
  // folder (the entry's own, or one it needs) meets a file: extraction cannot
  // make it either. Raises "Archive holds names only some Windows volumes take
  // for one" when a part meets another spelling that not every volume's
  // upper-case table folds into it: what extraction leaves then depends on the
  // disk. Returns the item's key.
  std::string add(std::string_view relative, bool is_directory);

  // The item of this name, or nothing.
  const Item* find(std::string_view relative) const;

 private:
  std::map<std::string, Item> items_;  // by windows_name_key
};

}  // namespace zeltar
