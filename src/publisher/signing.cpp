#include "publisher/signing.h"

#include <openssl/rsa.h>

#include "base/json_integer.h"
#include "publisher/base64url.h"
#include "publisher/publish_error.h"

namespace zeltar::publisher {

void check_payload(const std::string& payload) {
  if (payload.size() > largest_payload_bytes) {
    throw PublishError("payload is larger than " + std::to_string(largest_payload_bytes) +
                       " bytes, more than the setup reads");
  }
  nlohmann::json document;
  try {
    // Strict, like the setup: no comments, one value, valid UTF-8.
    document = nlohmann::json::parse(payload, nullptr, true, false);
  } catch (const nlohmann::json::parse_error& error) {
    // The library quotes the offending input; keep raw bytes off the terminal.
    std::string reason = error.what();
    for (char& c : reason) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    }
    throw PublishError("payload is not JSON (byte " + std::to_string(error.byte) + "): " + reason);
  }
  if (!document.is_object()) throw PublishError("payload is not a JSON object");
  int schema = 0;
  try {
    schema = json_integer_or(document, "schema", 0);
  } catch (const nlohmann::json::type_error&) {
    // Below: a "schema" that is not an integer the setup reads is no schema 1.
  }
  if (schema != 1) {
    throw PublishError("payload lacks \"schema\": 1");
  }
  const auto purpose = document.find("purpose");
  if (purpose == document.end() || !purpose->is_string() ||
      purpose->get_ref<const std::string&>().empty()) {
    throw PublishError("payload lacks a \"purpose\" string");
  }
}

std::string sign_bytes(EVP_PKEY* key, const std::string& bytes) {
  unique_md_context context(EVP_MD_CTX_new());
  EVP_PKEY_CTX* key_context = nullptr;  // owned by the digest context
  std::size_t size = 0;
  if (!context ||
      EVP_DigestSignInit_ex(context.get(), &key_context, "SHA256", nullptr, nullptr, key,
                            nullptr) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1) {
    throw PublishError("cannot sign: " + openssl_reason());
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1) {
    throw PublishError("cannot sign: " + openssl_reason());
  }
  signature.resize(size);
  return signature;
}

bool signature_verifies(EVP_PKEY* key, const std::string& bytes, const std::string& signature) {
  if (static_cast<int>(signature.size()) != EVP_PKEY_get_size(key)) return false;
  unique_md_context context(EVP_MD_CTX_new());
  EVP_PKEY_CTX* key_context = nullptr;  // owned by the digest context
  const bool ok =
      context &&
      EVP_DigestVerifyInit_ex(context.get(), &key_context, "SHA256", nullptr, nullptr, key,
                              nullptr) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size()) == 1;
  openssl_reason();  // a refusal leaves its reason queued; it is no error here
  return ok;
}

nlohmann::json make_envelope(EVP_PKEY* key, const std::string& payload) {
  check_payload(payload);
  return {{"payload", encode_base64url(payload)},
          {"signature", encode_base64url(sign_bytes(key, payload))}};
}

}  // namespace zeltar::publisher
