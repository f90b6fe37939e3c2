#include "trust/signed_document.h"

#include <algorithm>

#include "base/failure.h"
#include "trust/encodings.h"
#include "trust/rsa_signature.h"
#include "trust/signed_envelope.h"
#include "trust/trusted_keys.h"

namespace zeltar {

nlohmann::json verify_signed_document(const nlohmann::json& document,
                                      const nlohmann::json& configuration,
                                      const std::string& purpose) {
  const SignedEnvelope envelope = read_signed_envelope(document);
  // Any trusted key will do: during a change of keys both the old and the
  // new one sign documents that installed setups must accept.
  const std::vector<TrustedKey> keys = trusted_public_keys(configuration);
  if (std::none_of(keys.begin(), keys.end(), [&envelope](const TrustedKey& key) {
        return verify_rsa_signature(key.public_key, envelope.payload, envelope.signature);
      })) {
    throw Failure("The server signature is invalid");
  }
  // Only now, with the bytes vouched for, is the payload parsed at all.
  return read_signed_payload(decode_base64url(envelope.payload), purpose);
}

}  // namespace zeltar
