#include "trust/signed_document.h"

#include "base/failure.h"
#include "base/json_integer.h"
#include "trust/encodings.h"
#include "trust/rsa_signature.h"

namespace zeltar {
namespace {

bool is_envelope(const nlohmann::json& document) {
  return document.is_object() && document.size() == 2 && document.contains("payload") &&
         document.contains("signature");
}

}  // namespace

nlohmann::json verify_signed_document(const nlohmann::json& document,
                                      const nlohmann::json& configuration,
                                      const std::string& purpose) {
  if (!is_envelope(document)) throw Failure("The server signature is invalid");
  const std::string signature = document.at("signature").get<std::string>();
  const std::string payload = document.at("payload").get<std::string>();
  const nlohmann::json& public_key = configuration.at("public_key");
  if (!verify_rsa_signature(public_key, payload, signature)) {
    throw Failure("The server signature is invalid");
  }

  // Only now, with the bytes vouched for, is the payload parsed at all.
  const Bytes bytes = decode_base64url(payload);
  nlohmann::json parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, true, false);

  // The purpose is inside the signed bytes, so a document signed for another
  // use cannot stand in for this one.
  const int schema = json_integer_or(parsed, "schema", 0);
  if (schema != 1 || parsed.value("purpose", std::string()) != purpose) {
    throw Failure("Invalid signed document type");
  }
  return parsed;
}

}  // namespace zeltar
