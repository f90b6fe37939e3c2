#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zeltar {

// Verifies a signed envelope {"payload","signature"} against the keys the
// configuration trusts (trusted_keys.h) and returns the payload, which must
// declare `purpose`.
nlohmann::json verify_signed_document(const nlohmann::json& document,
                                      const nlohmann::json& configuration,
                                      const std::string& purpose);

}  // namespace zeltar
