#pragma once

#include <optional>
#include <string>

#include "publisher/rsa_key.h"

namespace zeltar::publisher {

// Keys that never leave a PKCS#11 token or HSM, named by RFC 7512 URIs
// ("pkcs11:token=...;object=..."), used through OpenSSL's PKCS#11 engine
// (Debian's libengine-pkcs11-openssl). The one place that talks to it.

// Where the token's PKCS#11 module lies: --pkcs11-module, else the
// environment variable ZELTAR_PKCS11_MODULE.
struct TokenSettings {
  std::optional<std::string> module;
};
inline constexpr char token_module_variable[] = "ZELTAR_PKCS11_MODULE";
inline constexpr char token_pin_variable[] = "ZELTAR_PKCS11_PIN";

bool is_token_uri(const std::string& reference);

// The private key the URI names, to sign with. Logs in with the PIN from
// ZELTAR_PKCS11_PIN or, without it, from standard input (asked for without
// echo on a terminal); a URI that carries the PIN itself is refused. A
// module that does not load, a PIN the token refuses and a URI that names
// no key each raise their own PublishError.
LoadedKey load_token_private_key(const std::string& uri, const TokenSettings& settings);

// The public key object the URI names; no PIN is asked for.
LoadedKey load_token_public_key(const std::string& uri, const TokenSettings& settings);

}  // namespace zeltar::publisher
