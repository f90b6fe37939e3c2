#include "trust/signed_document.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "trust/signature_test_support.h"

namespace zeltar {
namespace {

using namespace fixtures;
using nlohmann::json;

json configuration() {
  return {{"schema", 1},
          {"server", "https://downloads.zeltar.example"},
          {"public_key", testing::public_key()}};
}

json envelope(const std::string& payload_text, const std::string& signature_text) {
  return {{"payload", payload_text}, {"signature", signature_text}};
}

std::string failure_of(const json& document, const std::string& purpose = "distribution") {
  try {
    verify_signed_document(document, configuration(), purpose);
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, 0);
    return failure.what();
  }
  return "no failure";
}

TEST(VerifySignedDocument, ReturnsTheParsedPayload) {
  const json document = verify_signed_document(envelope(payload, signature), configuration(),
                                               "distribution");
  const Bytes bytes = decode_base64url(payload);
  EXPECT_EQ(document, json::parse(bytes.begin(), bytes.end()));
  EXPECT_EQ(document.at("launcher").at("version"), "1.4.2");
  EXPECT_TRUE(document.contains("webview2"));
  EXPECT_FALSE(document.contains("payload"));
  EXPECT_EQ(document.at("note"), "Привет");
}

TEST(VerifySignedDocument, EnvelopeMustHoldExactlyPayloadAndSignature) {
  json third_member = envelope(payload, signature);
  third_member["key_id"] = "main";
  const json documents[] = {
      third_member,
      json::array({payload, signature}),
      json(payload),
      json::object(),
      nullptr,
      {{"payload", payload}},
      {{"signature", signature}},
      {{"Payload", payload}, {"signature", signature}},
  };
  for (const auto& document : documents) {
    EXPECT_EQ(failure_of(document), "The server signature is invalid") << document;
  }
}

TEST(VerifySignedDocument, UnverifiedDocumentsAreRefused) {
  const Bytes bytes = decode_base64url(payload);
  const std::string compact = json::parse(bytes.begin(), bytes.end()).dump();
  const std::string reserialised = testing::encode_base64url(Bytes(compact.begin(), compact.end()));
  const json documents[] = {
      envelope(reserialised, signature),                  // same meaning, other bytes
      envelope(other_purpose_payload, signature),         // another document's signature
      envelope(payload, pss_signature),                   // another scheme
      envelope(payload, key4096_signature),               // another key
      envelope(payload, std::string(signature) + "="),    // not the accepted encoding
      envelope("", signature),
      // Not JSON and not signed: refused before anything parses it.
      envelope(not_json_payload, signature),
  };
  for (const auto& document : documents) {
    EXPECT_EQ(failure_of(document), "The server signature is invalid") << document;
  }
}

TEST(VerifySignedDocument, PayloadMustDeclareSchemaOneAndTheExpectedPurpose) {
  const struct {
    const char* payload;
    const char* signature;
  } refused[] = {
      {capitalised_purpose_payload, capitalised_purpose_signature},
      {other_purpose_payload, other_purpose_signature},
      {schema_2_payload, schema_2_signature},
      {no_schema_payload, no_schema_signature},
      {no_purpose_payload, no_purpose_signature},
      // Without schema 1 the purpose is never read, whatever its type.
      {schema_2_purpose_number_payload, schema_2_purpose_number_signature},
      {schema_minus_one_payload, schema_minus_one_signature},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(failure_of(envelope(c.payload, c.signature)), "Invalid signed document type")
        << c.payload;
  }
  // The purpose is the caller's.
  EXPECT_EQ(verify_signed_document(envelope(other_purpose_payload, other_purpose_signature),
                                   configuration(), "release-notes")
                .at("purpose"),
            "release-notes");
  EXPECT_EQ(failure_of(envelope(payload, signature), "release-notes"),
            "Invalid signed document type");
}

// The same payload signed by three keys: the fixture's main 3072-bit key,
// the 4096-bit one and the 2048-bit one.
TEST(VerifySignedDocument, AnyKeyTheConfigurationTrustsVerifies) {
  const json main_key = testing::public_key();
  const json key4096 = testing::public_key(key4096_n, key4096_e);
  const json key2048 = testing::public_key(key2048_n, key2048_e);
  const json unusable = {{"n", 7}, {"e", key_e}};
  const auto trusting = [](const json& first, const json& additional) {
    json result = configuration();
    result["public_key"] = first;
    if (!additional.is_null()) result["additional_public_keys"] = additional;
    return result;
  };
  const struct {
    const char* name;
    json configuration;
    const char* signature;
    bool verifies;
  } cases[] = {
      {"the first key alone", trusting(main_key, nullptr), signature, true},
      {"an additional key", trusting(main_key, json::array({key4096})), key4096_signature, true},
      {"the first key beside others", trusting(main_key, json::array({key4096, key2048})),
       signature, true},
      {"the last of two additional keys", trusting(main_key, json::array({key4096, key2048})),
       key2048_signature, true},
      {"after a key nothing can use", trusting(main_key, json::array({unusable, key4096})),
       key4096_signature, true},
      {"the old key moved to the additional ones", trusting(key4096, json::array({main_key})),
       signature, true},
      {"a key not among them", trusting(main_key, json::array({key4096})), key2048_signature,
       false},
      {"an empty list adds nothing", trusting(main_key, json::array()), key4096_signature, false},
      {"a key no longer trusted", trusting(key4096, nullptr), signature, false},
  };
  const auto outcome = [](const json& document, const json& configuration) -> std::string {
    try {
      return verify_signed_document(document, configuration, "distribution")
          .at("launcher")
          .at("version");
    } catch (const Failure& failure) {
      return failure.what();
    }
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(envelope(payload, c.signature), c.configuration),
              c.verifies ? "1.4.2" : "The server signature is invalid")
        << c.name;
  }
  // Not a list: the JSON library's type error, as for any member of the wrong type.
  EXPECT_THROW(verify_signed_document(envelope(payload, signature),
                                      trusting(main_key, key4096), "distribution"),
               json::type_error);
}

TEST(VerifySignedDocument, JsonLibraryErrorsPassUnchanged) {
  EXPECT_THROW(verify_signed_document({{"payload", 7}, {"signature", signature}}, configuration(),
                                      "distribution"),
               json::type_error);
  EXPECT_THROW(verify_signed_document({{"payload", payload}, {"signature", nullptr}},
                                      configuration(), "distribution"),
               json::type_error);
  EXPECT_THROW(verify_signed_document(envelope(payload, signature), {{"schema", 1}},
                                      "distribution"),
               json::out_of_range);

  const struct {
    const char* payload;
    const char* signature;
  } type_errors[] = {
      {array_payload, array_signature},
      {schema_text_payload, schema_text_signature},
      {purpose_number_payload, purpose_number_signature},
      {schema_fraction_payload, schema_fraction_signature},
      {schema_point_zero_payload, schema_point_zero_signature},
      {schema_huge_payload, schema_huge_signature},
      {schema_wraps_payload, schema_wraps_signature},
      {schema_negative_wraps_payload, schema_negative_wraps_signature},
      {schema_beyond_64_bits_payload, schema_beyond_64_bits_signature},
      {schema_true_payload, schema_true_signature},
  };
  for (const auto& c : type_errors) {
    EXPECT_THROW(verify_signed_document(envelope(c.payload, c.signature), configuration(),
                                        "distribution"),
                 json::type_error)
        << c.payload;
  }
  const struct {
    const char* payload;
    const char* signature;
  } parse_errors[] = {
      {not_json_payload, not_json_signature},
      {trailing_data_payload, trailing_data_signature},
      {comment_payload, comment_signature},
  };
  for (const auto& c : parse_errors) {
    EXPECT_THROW(verify_signed_document(envelope(c.payload, c.signature), configuration(),
                                        "distribution"),
                 json::parse_error)
        << c.payload;
  }
}

}  // namespace
}  // namespace zeltar
