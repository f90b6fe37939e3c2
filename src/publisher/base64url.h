#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zeltar::publisher {

using Bytes = std::vector<std::uint8_t>;

// Unpadded base64url (RFC 4648 section 5), the only form the setup accepts.
std::string encode_base64url(const Bytes& bytes);
std::string encode_base64url(const std::string& bytes);
// Strict decoding of the same form; nothing for any other text.
std::optional<std::string> decode_base64url(const std::string& text);

}  // namespace zeltar::publisher
