#include "publisher/rsa_key.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "publisher/base64url.h"
#include "publisher/files.h"
#include "publisher/publish_error.h"
#include "publisher/sha256.h"

namespace zeltar::publisher {
namespace {

constexpr std::uintmax_t largest_key_file = 1024 * 1024;

using unique_param_builder = unique_any<OSSL_PARAM_BLD*, &OSSL_PARAM_BLD_free>;
using unique_params = unique_any<OSSL_PARAM*, &OSSL_PARAM_free>;
inline void free_openssl_bytes(unsigned char* bytes) noexcept { OPENSSL_free(bytes); }
using unique_openssl_bytes = unique_any<unsigned char*, &free_openssl_bytes>;

Bytes big_endian(EVP_PKEY* key, const char* parameter) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, parameter, &raw) != 1) {
    throw PublishError("cannot read the RSA key: " + openssl_reason());
  }
  unique_bignum number(raw);
  Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number.get())));
  BN_bn2bin(number.get(), bytes.data());
  return bytes;
}

// Encrypted keys are refused instead of prompting on a terminal.
int refuse_passphrase(char*, int, int, void*) { return -1; }

}  // namespace

std::string openssl_reason() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

unique_pkey generate_rsa_key(int bits) {
  if (bits < smallest_key_bits || bits > largest_key_bits || bits % 8 != 0) {
    throw PublishError("key size must be a multiple of 8 from " + std::to_string(smallest_key_bits) +
                       " to " + std::to_string(largest_key_bits) + " bits");
  }
  unique_pkey_context context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) != 1) {
    throw PublishError("cannot generate an RSA key: " + openssl_reason());
  }
  unique_pkey key;
  if (EVP_PKEY_generate(context.get(), key.put()) != 1) {
    throw PublishError("cannot generate an RSA key: " + openssl_reason());
  }
  return key;
}

std::string private_key_pem(EVP_PKEY* key) {
  unique_bio memory(BIO_new(BIO_s_mem()));
  if (!memory || PEM_write_bio_PrivateKey(memory.get(), key, nullptr, nullptr, 0, nullptr,
                                          nullptr) != 1) {
    throw PublishError("cannot encode the private key: " + openssl_reason());
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(memory.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void check_key_shape(EVP_PKEY* key, const std::string& shown) {
  if (!EVP_PKEY_is_a(key, "RSA")) throw PublishError(shown + " is not an RSA key");
  // The setup counts the modulus in whole bytes.
  const int modulus_bytes = EVP_PKEY_get_size(key);
  if (modulus_bytes < smallest_key_bits / 8 || modulus_bytes > largest_key_bits / 8) {
    throw PublishError(shown + " is a " + std::to_string(EVP_PKEY_get_bits(key)) +
                       "-bit key; the setup accepts " + std::to_string(smallest_key_bits) +
                       " to " + std::to_string(largest_key_bits) + " bits");
  }
}

unique_pkey load_private_key(const std::filesystem::path& path) {
  const std::string pem = read_whole_file(path, largest_key_file);
  unique_bio memory(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  unique_pkey key(memory ? PEM_read_bio_PrivateKey(memory.get(), nullptr, &refuse_passphrase,
                                                   nullptr)
                         : nullptr);
  if (!key) {
    ERR_clear_error();
    throw PublishError(path.string() + " holds no unencrypted PEM private key");
  }
  if (!EVP_PKEY_is_a(key.get(), "RSA")) {
    throw PublishError(path.string() + " is not an RSA private key");
  }
  check_key_shape(key.get(), path.string());
  return key;
}

unique_pkey load_public_key(const std::filesystem::path& path) {
  const std::string pem = read_whole_file(path, largest_key_file);
  unique_bio memory(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  unique_pkey key(memory ? PEM_read_bio_PUBKEY(memory.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) {
    ERR_clear_error();
    return load_private_key(path);  // a private key holds its public half
  }
  if (!EVP_PKEY_is_a(key.get(), "RSA")) {
    throw PublishError(path.string() + " is not an RSA public key");
  }
  check_key_shape(key.get(), path.string());
  return key;
}

unique_pkey key_from_object(const nlohmann::json& object, const std::string& shown) {
  const auto member = [&object](const char* name) -> std::optional<std::string> {
    if (!object.is_object() || !object.contains(name) || !object[name].is_string()) {
      return std::nullopt;
    }
    return decode_base64url(object[name].get<std::string>());
  };
  const auto n = member("n");
  const auto e = member("e");
  if (!n || !e) throw PublishError(shown + " is not {\"n\", \"e\"}");
  const auto number = [](const std::string& bytes) {
    return unique_bignum(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()), nullptr));
  };
  unique_bignum modulus = number(*n), exponent = number(*e);
  unique_param_builder builder(OSSL_PARAM_BLD_new());
  if (!modulus || !exponent || !builder ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1) {
    throw PublishError("cannot read the public key: " + openssl_reason());
  }
  unique_params params(OSSL_PARAM_BLD_to_param(builder.get()));
  unique_pkey_context context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  unique_pkey key;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), key.put(), EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    throw PublishError("cannot read the public key: " + openssl_reason());
  }
  return key;
}

nlohmann::ordered_json public_key_object(EVP_PKEY* key) {
  nlohmann::ordered_json object;
  object["n"] = encode_base64url(big_endian(key, OSSL_PKEY_PARAM_RSA_N));
  object["e"] = encode_base64url(big_endian(key, OSSL_PKEY_PARAM_RSA_E));
  return object;
}

std::string public_key_fingerprint(EVP_PKEY* key) {
  unique_openssl_bytes der;
  const int size = i2d_PUBKEY(key, der.put());
  if (size <= 0) throw PublishError("cannot encode the public key: " + openssl_reason());
  return sha256_of(der.get(), static_cast<std::size_t>(size));
}

}  // namespace zeltar::publisher
