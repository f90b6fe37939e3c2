#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeltar {

// Header-only, so the publisher's tool applies the same rules.

// Whether every character is one of "0123456789abcdef", the digits
// lower_hex writes and digests travel as (upper case is refused).
inline bool is_lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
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

inline constexpr std::size_t sha1_text_length = 40;
inline constexpr std::size_t sha256_text_length = 64;

// Whether `text` is a digest of `length` digits in the form digests travel in.
inline bool is_digest_text(std::string_view text, std::size_t length) {
  return text.size() == length && is_lower_hex(text);
}

inline bool is_sha256_text(std::string_view text) {
  return is_digest_text(text, sha256_text_length);
}

// Whether `name` is a content-addressed file name: the SHA-256 of the file's
// content as text, then `suffix` (".zip", ".deflate", or none).
inline bool is_content_addressed_name(std::string_view name, std::string_view suffix) {
  return name.size() == sha256_text_length + suffix.size() && name.ends_with(suffix) &&
         is_sha256_text(name.substr(0, sha256_text_length));
}

}  // namespace zeltar
