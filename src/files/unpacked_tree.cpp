/*
 * Replays archive entries by name into one map: add() walks a path from its outermost folder
 * inwards and creates or checks one item per prefix, and find() looks up the same folded keys.
 */
#include "files/unpacked_tree.h"

#include <vector>

#include "base/failure.h"
#include "files/windows_names.h"

namespace zeltar {
namespace {

[[noreturn]] void refuse_clash() { throw Failure("Archive names one item as a file and as a folder"); }

}  // namespace

std::string UnpackedTree::add(std::string_view relative, bool is_directory) {
  const std::vector<std::string_view> parts = windows_name_parts(relative);
  std::string key;
  std::string spelling;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const Kind kind = last && !is_directory ? Kind::file : Kind::folder;
    if (!key.empty()) {
      key += '/';
      spelling += '/';
    }
    key += windows_folded_part(parts[i]);
    // An existing item stays as it is, and its spelling is carried down: after "Bin/a", adding
    // "bin/B" gives the key "BIN/B" but the spelling "Bin/B".
    const auto [item, made] = items_.try_emplace(key, Item{kind, spelling + std::string(parts[i])});
    if (!made && item->second.kind != kind) refuse_clash();
    spelling = item->second.spelling;
  }
  return key;
}

const UnpackedTree::Item* UnpackedTree::find(std::string_view relative) const {
  const auto found = items_.find(windows_name_key(relative));
  return found == items_.end() ? nullptr : &found->second;
}

}  // namespace zeltar
