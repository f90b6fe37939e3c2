#include "files/unpacked_tree.h"

#include <vector>

#include "base/failure.h"

namespace zeltar {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The parts of a relative name, without empty ones.
std::vector<std::string_view> name_parts(std::string_view relative) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    if (end > start) parts.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Upper case as Windows compares names, for the letters whose mapping is one
// fixed offset: ASCII, Latin-1 (but the multiplication sign) and the basic
// Cyrillic block with its extensions U+0400-U+040F.
char32_t upper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Only two-byte sequences hold letters that fold; everything else is copied.
std::string folded(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    const auto byte = static_cast<unsigned char>(part[i]);
    if (byte < 0x80) {
      out += static_cast<char>(upper(byte));
    } else if ((byte & 0xE0) == 0xC0 && i + 1 < part.size()) {
      const auto next = static_cast<unsigned char>(part[i + 1]);
      append_utf8(out, upper((char32_t{byte} & 0x1F) << 6 | (next & 0x3F)));
      ++i;
    } else {
      out += part[i];
    }
  }
  return out;
}

[[noreturn]] void refuse_clash() { throw Failure("Archive names one item as a file and as a folder"); }

}  // namespace

std::string windows_name_key(std::string_view relative) {
  std::string key;
  for (const std::string_view part : name_parts(relative)) {
    if (!key.empty()) key += '/';
    key += folded(part);
  }
  return key;
}

std::string UnpackedTree::add(std::string_view relative, bool is_directory) {
  const std::vector<std::string_view> parts = name_parts(relative);
  std::string key;
  std::string spelling;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const Kind kind = last && !is_directory ? Kind::file : Kind::folder;
    if (!key.empty()) {
      key += '/';
      spelling += '/';
    }
    key += folded(parts[i]);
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
