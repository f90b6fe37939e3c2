#pragma once

#include <string>

namespace zeltar {

// Whether every character is one of "0123456789abcdef", the digits to_hex
// writes and digests travel as (upper case is refused). Header-only, so the
// publisher's tool applies the same rule.
inline bool is_lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace zeltar
