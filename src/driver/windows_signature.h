#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zeltar {

// Checks the Authenticode signature of a file with the Windows trust
// provider (WINTRUST_ACTION_GENERIC_VERIFY_V2, no UI, no revocation check).
// Returns WinVerifyTrust's result: 0 for a valid signature that chains to a
// trusted root, an HRESULT-style error otherwise (for example 0x800B0100 for
// an unsigned file, 0x80096010 for a file altered after signing).
long windows_signature_status(const std::filesystem::path& file);

// The same verification, and who signed: the encoded subject name of the
// signing certificate, as the verification itself found it. A renewed
// certificate keeps its subject, so two files signed by one publisher across
// renewals have equal subjects while their certificates differ.
struct WindowsSignature {
  long status = 0;
  std::vector<std::uint8_t> signer_subject;  // empty unless status is 0
};
WindowsSignature verify_windows_signature(const std::filesystem::path& file);

}  // namespace zeltar
