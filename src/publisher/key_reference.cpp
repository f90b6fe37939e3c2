#include "publisher/key_reference.h"

namespace zeltar::publisher {

LoadedKey open_signing_key(const std::string& reference, const TokenSettings& token) {
  if (!is_token_uri(reference)) return LoadedKey{nullptr, load_private_key(reference)};
  LoadedKey key = load_token_private_key(reference, token);
  check_key_shape(key.get(), reference);
  return key;
}

LoadedKey open_public_key(const std::string& reference, const TokenSettings& token) {
  if (!is_token_uri(reference)) return LoadedKey{nullptr, load_public_key(reference)};
  LoadedKey key = load_token_public_key(reference, token);
  check_key_shape(key.get(), reference);
  return key;
}

}  // namespace zeltar::publisher
