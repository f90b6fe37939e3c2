#pragma once

#include <cstddef>
#include <string>

#include "publisher/openssl_owners.h"

namespace zeltar::publisher {

// SHA-256 of bytes fed in pieces, as lower-case hex.
class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t size);
  std::string hex();

 private:
  unique_md_context context_;
};

std::string sha256_of(const void* data, std::size_t size);

}  // namespace zeltar::publisher
