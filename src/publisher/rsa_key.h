#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "publisher/openssl_owners.h"

namespace zeltar::publisher {

// The setup accepts moduli of 256 to 512 bytes.
inline constexpr int smallest_key_bits = 2048;
inline constexpr int largest_key_bits = 4096;
inline constexpr int default_key_bits = 3072;

// A new RSA key pair with public exponent 65537.
unique_pkey generate_rsa_key(int bits);

// The private key as unencrypted PKCS#8 PEM.
std::string private_key_pem(EVP_PKEY* key);

// Reads an unencrypted PEM RSA private key of a size the setup accepts.
unique_pkey load_private_key(const std::filesystem::path& path);

// {"n": ..., "e": ...}: unpadded base64url of the big-endian integers, the
// configuration's "public_key" form.
nlohmann::ordered_json public_key_object(EVP_PKEY* key);

}  // namespace zeltar::publisher
