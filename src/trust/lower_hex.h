#pragma once

#include <cstddef>
#include <string>

namespace zeltar {

// Whether every character is one of "0123456789abcdef", the digits
// lower_hex writes and digests travel as (upper case is refused).
// Header-only, so the publisher's tool applies the same rule.
inline bool is_lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Whether `text` is a SHA-256 digest in the form digests travel in: 64
// lower-case hex digits.
inline bool is_sha256_hex(const std::string& text) {
  return text.size() == 64 && is_lower_hex(text);
}

// `size` bytes as two lower-case hex digits each, the form digests travel in.
inline std::string lower_hex(const unsigned char* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(digits[data[i] >> 4]);
    text.push_back(digits[data[i] & 0x0F]);
  }
  return text;
}

}  // namespace zeltar
