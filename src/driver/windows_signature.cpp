#include "driver/windows_signature.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstddef>

namespace zeltar {
namespace {

// The trust data in its current documented layout: the MinGW headers stop
// before the last member, a pointer to signature settings (left null), which
// makes the structure 88 bytes instead of 80.
struct TrustData {
  WINTRUST_DATA data;
  void* signature_settings;
};
static_assert(sizeof(TrustData) == 88 && offsetof(TrustData, signature_settings) == 80);
static_assert(sizeof(WINTRUST_FILE_INFO) == 32);

// On Windows a signer chain that does not reach a trusted root already fails
// the verification (CERT_E_UNTRUSTEDROOT, CERT_E_CHAINING). Wine's trust
// provider accepts such signatures, so the chain it built for the signer is
// looked at as well. Only positive evidence refuses, so Windows' own answer
// is never overruled.
LONG signer_chain_status(HANDLE verification_state) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(verification_state);
  if (provider == nullptr) return 0;
  const CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (signer == nullptr || signer->pChainContext == nullptr) return 0;
  const DWORD errors = signer->pChainContext->TrustStatus.dwErrorStatus;
  if (errors & CERT_TRUST_IS_UNTRUSTED_ROOT) return CERT_E_UNTRUSTEDROOT;
  if (errors & CERT_TRUST_IS_PARTIAL_CHAIN) return CERT_E_CHAINING;
  return 0;
}

// The subject of the certificate that signed, from the verification state.
std::vector<std::uint8_t> signer_subject(HANDLE verification_state) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(verification_state);
  if (provider == nullptr) return {};
  const CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) return {};
  const CERT_CONTEXT* certificate = signer->pasCertChain[0].pCert;
  if (certificate == nullptr || certificate->pCertInfo == nullptr) return {};
  const CERT_NAME_BLOB& subject = certificate->pCertInfo->Subject;
  return std::vector<std::uint8_t>(subject.pbData, subject.pbData + subject.cbData);
}

}  // namespace

long windows_signature_status(const std::filesystem::path& file) {
  return verify_windows_signature(file).status;
}

WindowsSignature verify_windows_signature(const std::filesystem::path& file) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof(file_info);
  file_info.pcwszFilePath = file.c_str();

  TrustData trust{};
  trust.data.cbStruct = sizeof(trust);
  trust.data.dwUIChoice = WTD_UI_NONE;
  trust.data.fdwRevocationChecks = WTD_REVOKE_NONE;
  trust.data.dwUnionChoice = WTD_CHOICE_FILE;
  trust.data.pFile = &file_info;
  trust.data.dwStateAction = WTD_STATEACTION_VERIFY;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WindowsSignature signature;
  signature.status = WinVerifyTrust(nullptr, &action, &trust.data);
  if (signature.status == 0) signature.status = signer_chain_status(trust.data.hWVTStateData);
  if (signature.status == 0) {
    signature.signer_subject = signer_subject(trust.data.hWVTStateData);
    // A verified signature whose signer cannot be named proves nobody.
    if (signature.signer_subject.empty()) signature.status = TRUST_E_NOSIGNATURE;
  }
  // Releases the verification state whatever the outcome.
  trust.data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &trust.data);
  return signature;
}

}  // namespace zeltar
