#pragma once

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <string>

namespace zeltar::publisher {

// What is wrong with the RFC 3161 time stamp of an Authenticode signer, whose
// certificate is `certificate`; empty when it holds as far as can be told
// here: the signer's unsigned attributes hold a TimeStampToken (OID
// 1.3.6.1.4.1.311.3.3.1) whose own signature verifies with the certificate it
// carries, a certificate with the time-stamping extended key usage whose
// validity covers the stamp's time; whose message imprint is the digest of
// the signer's encrypted digest, and whose time lies within the signer's
// certificate's validity. Windows uses
// that time instead of the present one when it judges the certificate, so the
// signature outlives the certificate. Not checked: whether the time-stamp
// authority is trusted, or revoked; that is Windows' decision on the player's
// machine. The legacy Authenticode counter-signature (1.2.840.113549.1.9.6)
// is not taken for one: tools/sign_setup.sh never makes it, and unchecked it
// would hide the warning for a stamp that may not hold; a warning is all the
// publisher pays for it.
std::string time_stamp_problem(PKCS7_SIGNER_INFO* signer, X509* certificate);

}  // namespace zeltar::publisher
