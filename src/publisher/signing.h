#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "publisher/openssl_owners.h"

namespace zeltar::publisher {

// The setup decodes at most 8,000,000 base64url characters.
inline constexpr std::size_t largest_payload_bytes = 6'000'000;

// Refuses bytes that the setup would never accept as a signed document: not
// UTF-8 JSON, not an object, "schema" not 1, "purpose" not a non-empty string.
void check_payload(const std::string& payload);

// RSASSA-PKCS1-v1_5 with SHA-256 over exactly these bytes.
std::string sign_bytes(EVP_PKEY* key, const std::string& bytes);

// Whether `signature` is the key's RSASSA-PKCS1-v1_5 SHA-256 signature over
// exactly these bytes, and exactly as long as the modulus, as the setup
// wants it.
bool signature_verifies(EVP_PKEY* key, const std::string& bytes, const std::string& signature);

// {"payload": ..., "signature": ...}, both unpadded base64url.
nlohmann::json make_envelope(EVP_PKEY* key, const std::string& payload);

}  // namespace zeltar::publisher
