#include "publisher/sha256.h"

#include "publisher/publish_error.h"
#include "trust/lower_hex.h"

namespace zeltar::publisher {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    throw PublishError("cannot compute SHA-256: " + openssl_reason());
  }
}

void Sha256::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(context_.get(), data, size);
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_.get(), digest, &size);
  return lower_hex(digest, size);
}

std::string sha256_of(const void* data, std::size_t size) {
  Sha256 hash;
  hash.update(data, size);
  return hash.hex();
}

}  // namespace zeltar::publisher
