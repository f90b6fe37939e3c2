#include "files/windows_names.h"

#include <algorithm>

#include "files/windows_upper_case.h"

namespace zeltar {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

char32_t upper(char32_t c, NameFold fold) {
  if (c > 0xFFFF) return c;
  const WindowsUpperCase* const end = windows_upper_case + windows_upper_case_size;
  const WindowsUpperCase* const found =
      std::lower_bound(windows_upper_case, end, c,
                       [](const WindowsUpperCase& mapping, char32_t unit) {
                         return mapping.from < unit;
                       });
  if (found == end || found->from != c) return c;
  if (fold == NameFold::common && !found->in_every_table) return c;
  return found->to;
}

bool is_continuation(std::string_view text, std::size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// The character of the Basic Multilingual Plane that the well-formed UTF-8
// sequence at `at` holds, and its length; length 0 for anything else.
struct Decoded {
  char32_t character = 0;
  std::size_t length = 0;
};
Decoded decode(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const auto next = [&](std::size_t offset) {
    return char32_t{static_cast<unsigned char>(text[at + offset]) & 0x3Fu};
  };
  if (lead < 0x80) return {lead, 1};
  if (lead >= 0xC2 && lead <= 0xDF && is_continuation(text, at + 1)) {
    return {(char32_t{lead} & 0x1F) << 6 | next(1), 2};
  }
  if ((lead & 0xF0) == 0xE0 && is_continuation(text, at + 1) && is_continuation(text, at + 2)) {
    const char32_t c = (char32_t{lead} & 0x0F) << 12 | next(1) << 6 | next(2);
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) return {c, 3};
  }
  return {};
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

// Characters beyond the Basic Multilingual Plane, and bytes that are no
// well-formed UTF-8, are copied: Windows folds no surrogate.
std::string windows_folded_part(std::string_view part, NameFold fold) {
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size();) {
    const Decoded decoded = decode(part, i);
    if (decoded.length == 0) {
      out += part[i++];
      continue;
    }
    append_utf8(out, upper(decoded.character, fold));
    i += decoded.length;
  }
  return out;
}

std::wstring windows_folded_text(std::wstring_view text, NameFold fold) {
  std::wstring out(text);
  for (wchar_t& unit : out) unit = static_cast<wchar_t>(upper(static_cast<char32_t>(unit), fold));
  return out;
}

std::string windows_name_key(std::string_view relative, NameFold fold) {
  std::string key;
  for (const std::string_view part : windows_name_parts(relative)) {
    if (!key.empty()) key += '/';
    key += windows_folded_part(part, fold);
  }
  return key;
}

bool same_windows_name(std::string_view a, std::string_view b) {
  return windows_name_key(a) == windows_name_key(b);
}

bool same_windows_name_everywhere(std::string_view a, std::string_view b) {
  return windows_name_key(a, NameFold::common) == windows_name_key(b, NameFold::common);
}

bool same_windows_path_everywhere(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         windows_folded_text(a, NameFold::common) == windows_folded_text(b, NameFold::common);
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
