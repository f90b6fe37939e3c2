#pragma once

#include <filesystem>
#include <memory>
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

// A key in use. One on a token works only while the engine that reached it
// stays loaded, so it holds what it needs (nothing for a key from a file),
// released after the key.
struct LoadedKey {
  std::shared_ptr<const void> needs;
  unique_pkey key;
  EVP_PKEY* get() const { return key.get(); }
};

// Refuses a key that is not RSA or not of a size the setup accepts; `shown`
// names it in the message.
void check_key_shape(EVP_PKEY* key, const std::string& shown);

// Reads an unencrypted PEM RSA private key of a size the setup accepts.
unique_pkey load_private_key(const std::filesystem::path& path);

// The public half from a PEM public key, or from a PEM private key.
unique_pkey load_public_key(const std::filesystem::path& path);

// A configuration's {"n", "e"} object as an OpenSSL key; `shown` names it
// in the message when it is none.
unique_pkey key_from_object(const nlohmann::json& object, const std::string& shown);

// {"n": ..., "e": ...}: unpadded base64url of the big-endian integers, the
// configuration's "public_key" form.
nlohmann::ordered_json public_key_object(EVP_PKEY* key);

// SHA-256 of the key's DER SubjectPublicKeyInfo as lower-case hex, which
// `openssl pkey -pubout -outform DER | sha256sum` shows too.
std::string public_key_fingerprint(EVP_PKEY* key);

}  // namespace zeltar::publisher
