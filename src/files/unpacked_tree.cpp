#include "files/unpacked_tree.h"

#include <vector>

#include "base/failure.h"
#include "files/windows_names.h"

namespace zeltar {
namespace {

[[noreturn]] void refuse_clash() { throw Failure("Archive names one item as a file and as a folder"); }

[[noreturn]] void refuse_uncertain() {
  throw Failure("Archive holds names only some Windows volumes take for one");
}

std::string_view last_part(std::string_view spelling) {
  return spelling.substr(spelling.rfind('/') + 1);
}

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
    const auto [item, made] = items_.try_emplace(key, Item{kind, spelling + std::string(parts[i])});
    if (!made) {
      if (item->second.kind != kind) refuse_clash();
      const std::string_view known = last_part(item->second.spelling);
      if (known != parts[i] && !same_windows_name_everywhere(known, parts[i])) refuse_uncertain();
    }
    spelling = item->second.spelling;
  }
  return key;
}

const UnpackedTree::Item* UnpackedTree::find(std::string_view relative) const {
  const auto found = items_.find(windows_name_key(relative));
  return found == items_.end() ? nullptr : &found->second;
}

}  // namespace zeltar
