// The signed document's envelope shape and, once the signature has
// verified, the payload's document type. The signature check itself is the
// platform's (CNG) and the base64url decoding CryptoAPI's, so the payload
// bytes come straight from the input here.

#include "fuzz_support.h"
#include "trust/signed_envelope.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

namespace {

void check_envelope(const std::string& text) {
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return;
  SignedEnvelope envelope;
  try {
    envelope = read_signed_envelope(document);
  } catch (const Failure& failure) {
    expect_message(failure, {"The server signature is invalid"});
    return;
  } catch (const nlohmann::json::type_error&) {
    return;
  }
  const std::string shown = document.dump();
  ZELTAR_FUZZ_EXPECT(document.is_object() && document.size() == 2, shown);
  ZELTAR_FUZZ_EXPECT(document.at("payload") == envelope.payload, shown);
  ZELTAR_FUZZ_EXPECT(document.at("signature") == envelope.signature, shown);
}

void check_payload(const std::uint8_t* data, std::size_t size) {
  nlohmann::json payload;
  try {
    payload = read_signed_payload(std::vector<std::uint8_t>(data, data + size), "distribution");
  } catch (const Failure& failure) {
    expect_message(failure, {"Invalid signed document type"});
    return;
  } catch (const nlohmann::json::exception&) {
    return;  // not JSON, not an object, members of the wrong type
  }
  const std::string shown = payload.dump();
  ZELTAR_FUZZ_EXPECT(payload.is_object(), shown);
  // The document type is the integer 1 itself, never a number read as 1.
  ZELTAR_FUZZ_EXPECT(payload.at("schema").is_number_integer() && payload.at("schema") == 1, shown);
  ZELTAR_FUZZ_EXPECT(payload.at("purpose") == "distribution", shown);
}

}  // namespace

// The first byte chooses: 'E' an envelope, anything else payload bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] == 'E') {
    check_envelope(as_text(data + 1, size - 1));
  } else {
    check_payload(data + 1, size - 1);
  }
  return 0;
}
