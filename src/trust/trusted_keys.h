#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zeltar {

// Beside "public_key", a configuration may name further keys whose
// signatures it accepts, so that a new key can be trusted before the first
// document is signed with it, and the old one dropped later.
inline constexpr char additional_public_keys_member[] = "additional_public_keys";

// One key a configuration trusts: {"n", "e"}, and the member that names it.
struct TrustedKey {
  nlohmann::json public_key;
  std::string member;  // "public_key" or "additional_public_keys[<index>]"
};

// "public_key" first, then each of "additional_public_keys" in order. A
// configuration without "public_key" raises the JSON library's
// key-not-found error; "additional_public_keys" that is not an array raises
// its type error. Portable: the setup and the publisher read keys alike.
std::vector<TrustedKey> trusted_public_keys(const nlohmann::json& configuration);

}  // namespace zeltar
