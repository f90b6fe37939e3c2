/*
 * Turns relative names into comparison keys: a name is split at its separators, each part is
 * folded to upper case, and the folded parts are joined by "/". Two names are the same when their
 * keys are equal. Folding decodes UTF-8 by bit masks alone, so it relies on input that was
 * validated before.
 */
#include "files/windows_names.h"

namespace zeltar {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Upper case as Windows compares names, for the letters whose mapping is one
// fixed offset: ASCII, Latin-1 (but the multiplication sign) and the basic
// Cyrillic block with its extensions U+0400-U+040F.
char32_t upper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 0x20;
  // U+00FF stays out of the range: its capital, U+0178, is not 0x20 away.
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

}  // namespace

std::vector<std::string_view> windows_name_parts(std::string_view relative) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    // The parts are views into `relative`, whose text must outlive them.
    if (end > start) parts.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Only two-byte sequences hold letters that fold; everything else is copied.
std::string windows_folded_part(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    const auto byte = static_cast<unsigned char>(part[i]);
    if (byte < 0x80) {
      out += static_cast<char>(upper(byte));
    } else if ((byte & 0xE0) == 0xC0 && i + 1 < part.size()) {
      const auto next = static_cast<unsigned char>(part[i + 1]);
      // For example, the bytes D1 91 decode to U+0451, fold to U+0401 and are written as D0 81.
      append_utf8(out, upper((char32_t{byte} & 0x1F) << 6 | (next & 0x3F)));
      ++i;
    } else {
      // The bytes of longer sequences come through here one by one; continuation bytes match
      // neither test above, so they are never folded.
      out += part[i];
    }
  }
  return out;
}

std::string windows_name_key(std::string_view relative) {
  std::string key;
  for (const std::string_view part : windows_name_parts(relative)) {
    if (!key.empty()) key += '/';
    key += windows_folded_part(part);
  }
  return key;
}

bool same_windows_name(std::string_view a, std::string_view b) {
  return windows_name_key(a) == windows_name_key(b);
}

std::vector<std::string_view> parent_folders(std::string_view name) {
  std::vector<std::string_view> parents;
  for (std::size_t slash = name.find('/'); slash != std::string_view::npos;
       slash = name.find('/', slash + 1)) {
    // A leading "/" yields no empty parent. Only "/" divides here, so a name with "\" must be
    // converted first.
    if (slash > 0) parents.push_back(name.substr(0, slash));
  }
  return parents;
}

}  // namespace zeltar
