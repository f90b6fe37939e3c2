#include "publisher/time_stamp.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "publisher/openssl_owners.h"

namespace zeltar::publisher {
namespace {

constexpr char rfc3161_counter_signature_oid[] = "1.3.6.1.4.1.311.3.3.1";

using unique_pkcs7 = unique_any<PKCS7*, &PKCS7_free>;
using unique_tst_info = unique_any<TS_TST_INFO*, &TS_TST_INFO_free>;
using unique_asn1_object = unique_any<ASN1_OBJECT*, &ASN1_OBJECT_free>;
using unique_key_usages = unique_any<EXTENDED_KEY_USAGE*, &EXTENDED_KEY_USAGE_free>;

// The list owns none of the certificates it holds.
void free_certificate_list(STACK_OF(X509)* list) noexcept { sk_X509_free(list); }
using unique_certificate_list = unique_any<STACK_OF(X509)*, &free_certificate_list>;

// The DER of the one value of the unsigned attribute `oid`, or nullptr.
const ASN1_STRING* unsigned_attribute(PKCS7_SIGNER_INFO* signer, const char* oid) {
  const unique_asn1_object wanted(OBJ_txt2obj(oid, 1));
  const STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_attributes(signer);
  for (int i = 0; wanted && i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), wanted.get()) != 0) continue;
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (X509_ATTRIBUTE_count(attribute) != 1 || !value || value->type != V_ASN1_SEQUENCE) {
      return nullptr;
    }
    return value->value.sequence;
  }
  return nullptr;
}

bool within_validity(const ASN1_TIME* time, X509* certificate) {
  return ASN1_TIME_compare(time, X509_get0_notBefore(certificate)) >= 0 &&
         ASN1_TIME_compare(time, X509_get0_notAfter(certificate)) <= 0;
}

// Names the time-stamping purpose among its extended key usages. OpenSSL
// takes a certificate without that extension as good for every purpose;
// such a certificate does not carry the usage.
bool is_for_time_stamping(X509* certificate) {
  const unique_key_usages usages(static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr)));
  for (int i = 0; usages && i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
    if (OBJ_obj2nid(sk_ASN1_OBJECT_value(usages.get(), i)) == NID_time_stamp) return true;
  }
  return false;
}

}  // namespace

std::string time_stamp_problem(PKCS7_SIGNER_INFO* signer, X509* certificate) {
  const ASN1_STRING* token_der = unsigned_attribute(signer, rfc3161_counter_signature_oid);
  if (!token_der) return "no RFC 3161 time stamp";
  const unsigned char* cursor = ASN1_STRING_get0_data(token_der);
  const unique_pkcs7 token(d2i_PKCS7(nullptr, &cursor, ASN1_STRING_length(token_der)));
  const unique_tst_info info(token ? PKCS7_to_TS_TST_INFO(token.get()) : nullptr);
  if (!info) {
    openssl_reason();
    return "a time stamp that is not an RFC 3161 TimeStampToken";
  }
  // The token's own signature, by the certificate it carries; whether that
  // certificate is trusted is not known here.
  if (PKCS7_verify(token.get(), nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY) != 1) {
    openssl_reason();
    return "a time stamp whose signature does not verify";
  }
  const ASN1_GENERALIZEDTIME* time = TS_TST_INFO_get_time(info.get());
  // The certificate that made the token must be one for time stamping, and
  // valid when it stamped.
  const unique_certificate_list stampers(PKCS7_get0_signers(token.get(), nullptr, 0));
  if (!stampers || sk_X509_num(stampers.get()) == 0) {
    openssl_reason();
    return "a time stamp whose signature does not verify";
  }
  for (int i = 0; i < sk_X509_num(stampers.get()); ++i) {
    X509* stamper = sk_X509_value(stampers.get(), i);
    if (!is_for_time_stamping(stamper)) {
      return "a time stamp by a certificate without the time-stamping extended key usage";
    }
    if (!within_validity(time, stamper)) {
      return "a time stamp by a certificate that was not valid at the stamp's time";
    }
  }
  // It must stamp this signature: its imprint is the digest of the signer's
  // encrypted digest.
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
  const EVP_MD* md = EVP_get_digestbyobj(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
  const ASN1_OCTET_STRING* stamped = TS_MSG_IMPRINT_get_msg(imprint);
  const ASN1_OCTET_STRING* encrypted_digest = signer->enc_digest;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (!md || EVP_Digest(ASN1_STRING_get0_data(encrypted_digest),
                        static_cast<std::size_t>(ASN1_STRING_length(encrypted_digest)), digest,
                        &digest_size, md, nullptr) != 1) {
    return "a time stamp made with an unknown digest";
  }
  if (static_cast<int>(digest_size) != ASN1_STRING_length(stamped) ||
      std::memcmp(digest, ASN1_STRING_get0_data(stamped), digest_size) != 0) {
    return "a time stamp of something else than this signature";
  }
  if (!within_validity(time, certificate)) {
    return "a time stamp from outside its certificate's validity";
  }
  return {};
}

}  // namespace zeltar::publisher
