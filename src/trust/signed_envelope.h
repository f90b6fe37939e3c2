#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zeltar {

// The checks of a signed document that need no platform service, on either
// side of the signature check: the envelope's shape before it, the payload's
// document type after it. Portable, so they can be exercised natively.

struct SignedEnvelope {
  std::string payload;    // unpadded base64url of the payload's bytes
  std::string signature;  // unpadded base64url of the signature
};

// Exactly the members "payload" and "signature" ("The server signature is
// invalid" otherwise), each a string (the JSON library's type error if not).
SignedEnvelope read_signed_envelope(const nlohmann::json& document);

// Parses the verified payload bytes strictly and checks that they declare
// "schema" 1 and `purpose` ("Invalid signed document type"); the JSON
// library's errors for bytes that are not JSON or members of the wrong type.
nlohmann::json read_signed_payload(const std::vector<std::uint8_t>& bytes,
                                   const std::string& purpose);

}  // namespace zeltar
