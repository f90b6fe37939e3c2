#include "trust/signed_document.h"

#include "base/failure.h"
#include "trust/encodings.h"
#include "trust/rsa_signature.h"
#include "trust/signed_envelope.h"

namespace zeltar {

nlohmann::json verify_signed_document(const nlohmann::json& document,
                                      const nlohmann::json& configuration,
                                      const std::string& purpose) {
  const SignedEnvelope envelope = read_signed_envelope(document);
  const nlohmann::json& public_key = configuration.at("public_key");
  if (!verify_rsa_signature(public_key, envelope.payload, envelope.signature)) {
    throw Failure("The server signature is invalid");
  }
  // Only now, with the bytes vouched for, is the payload parsed at all.
  return read_signed_payload(decode_base64url(envelope.payload), purpose);
}

}  // namespace zeltar
