#include "files/install_path_rules.h"

#include <algorithm>
#include <string_view>

#include "base/failure.h"
#include "trust/utf8_validity.h"

namespace zeltar {
namespace {

constexpr std::size_t max_relative_path_bytes = 4096;

bool is_separator(char c) { return c == '/' || c == '\\'; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// The digits Windows takes after COM and LPT: 1 to 9, and the superscripts
// one, two and three (U+00B9, U+00B2, U+00B3 in UTF-8).
bool is_port_digit(std::string_view digit) {
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 (and COM¹-³, LPT¹-³) name devices
// whatever extension follows.
bool is_reserved_device_name(std::string_view element) {
  std::string stem(element.substr(0, element.find('.')));
  std::transform(stem.begin(), stem.end(), stem.begin(), ascii_upper);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         is_port_digit(std::string_view(stem).substr(3));
}

void check_element(std::string_view element) {
  if (element.empty() || element == "." || element == ".." || element.back() == '.' ||
      element.back() == ' ' || element.find_first_of("<>\"|?*") != std::string_view::npos) {
    throw Failure("Invalid installation path component");
  }
  if (std::any_of(element.begin(), element.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    throw Failure("Invalid installation path character");
  }
  if (is_reserved_device_name(element)) throw Failure("Reserved Windows path");
}

}  // namespace

void check_install_path_name(const std::string& relative) {
  if (relative.empty() || relative.size() > max_relative_path_bytes ||
      relative.find(':') != std::string::npos || relative.find('\0') != std::string::npos) {
    throw Failure("Invalid installation path");
  }
  if (!is_valid_utf8(relative)) throw Failure("Invalid UTF-8 text");
  // Without a colon, a leading separator is the only way to a root or a UNC
  // or device prefix.
  if (is_separator(relative.front())) throw Failure("Absolute installation paths are forbidden");

  // Components as path iteration yields them: runs of separators count as
  // one, and a trailing separator leaves an empty last component.
  std::size_t start = 0;
  while (true) {
    const auto end = std::find_if(relative.begin() + static_cast<std::ptrdiff_t>(start),
                                  relative.end(), is_separator);
    const std::size_t stop = static_cast<std::size_t>(end - relative.begin());
    check_element(std::string_view(relative).substr(start, stop - start));
    if (stop == relative.size()) break;
    start = stop;
    while (start < relative.size() && is_separator(relative[start])) ++start;
  }
}

}  // namespace zeltar
