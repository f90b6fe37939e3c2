#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "trust/lower_hex.h"

namespace zeltar {

using Bytes = std::vector<std::uint8_t>;

// Unpadded base64url (RFC 4648 section 5) only; at most 8,000,000 characters.
Bytes decode_base64url(const std::string& text);

// Strict conversions: ill-formed input raises a Failure.
std::string to_utf8(const std::wstring& text);
std::wstring to_wide(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);

// Lenient conversions for texts that must reach the user whatever they hold
// (failure messages of the system or the standard library): ill-formed
// sequences become U+FFFD instead of failing.
std::wstring to_wide_lenient(const std::string& text);
std::string to_valid_utf8(const std::string& text);

std::string to_hex(const Bytes& bytes);

Bytes random_bytes(std::uint64_t count);

}  // namespace zeltar
