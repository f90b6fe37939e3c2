#include "trust/signed_envelope.h"

#include "base/failure.h"
#include "base/json_integer.h"

namespace zeltar {

SignedEnvelope read_signed_envelope(const nlohmann::json& document) {
  if (!document.is_object() || document.size() != 2 || !document.contains("payload") ||
      !document.contains("signature")) {
    throw Failure("The server signature is invalid");
  }
  SignedEnvelope envelope;
  envelope.signature = document.at("signature").get<std::string>();
  envelope.payload = document.at("payload").get<std::string>();
  return envelope;
}

nlohmann::json read_signed_payload(const std::vector<std::uint8_t>& bytes,
                                   const std::string& purpose) {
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
