#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include "base/unique_any.h"

namespace zeltar::publisher {

inline void free_bio(BIO* bio) noexcept { BIO_free(bio); }

using unique_pkey = unique_any<EVP_PKEY*, &EVP_PKEY_free>;
using unique_pkey_context = unique_any<EVP_PKEY_CTX*, &EVP_PKEY_CTX_free>;
using unique_md_context = unique_any<EVP_MD_CTX*, &EVP_MD_CTX_free>;
using unique_bignum = unique_any<BIGNUM*, &BN_free>;
using unique_bio = unique_any<BIO*, &free_bio>;

// The newest OpenSSL error as text, for messages that need the library's reason.
std::string openssl_reason();

}  // namespace zeltar::publisher
