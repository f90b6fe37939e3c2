#pragma once

#include <string>

#include "publisher/rsa_key.h"
#include "publisher/token_key.h"

namespace zeltar::publisher {

// A key as the commands name it: a PEM file, or the RFC 7512 URI of a key
// that stays on a PKCS#11 token ("pkcs11:token=...;object=..."). Either way
// an RSA key of a size the setup accepts.

// The key to sign with: a file's unencrypted private key, or the token's
// private key, logging in with its PIN (token_key.h).
LoadedKey open_signing_key(const std::string& reference, const TokenSettings& token);

// Its public half: from a PEM public or private key, or the token's public
// key object, without a PIN.
LoadedKey open_public_key(const std::string& reference, const TokenSettings& token);

}  // namespace zeltar::publisher
