#include "driver/windows_signature.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/signed_programs.h"
#include "support/test_support.h"

namespace zeltar {
namespace {

using testing::signed_program;

std::filesystem::path this_program() {
  std::wstring module(32768, L'\0');
  module.resize(GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size())));
  return module;
}

TEST(WindowsSignature, SignedByACertificateThatChainsToATrustedRoot) {
  EXPECT_EQ(windows_signature_status(signed_program("signed.exe")), 0);
}

TEST(WindowsSignature, RefusesFilesWithoutAValidSignature) {
  testing::TemporaryDirectory directory;
  const auto text_file = directory.path() / "not-a-program.exe";
  testing::write_bytes(text_file, "MZ but nothing else");
  const struct {
    const char* what;
    std::filesystem::path file;
    long status;
  } cases[] = {
      {"unsigned", this_program(), static_cast<long>(TRUST_E_NOSIGNATURE)},
      {"altered after signing", signed_program("tampered.exe"), static_cast<long>(TRUST_E_BAD_DIGEST)},
      {"untrusted root", signed_program("untrusted.exe"), static_cast<long>(CERT_E_UNTRUSTEDROOT)},
      {"issuer unknown", signed_program("unchained.exe"), static_cast<long>(CERT_E_CHAINING)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_signature_status(c.file), c.status) << c.what;
  }
  EXPECT_NE(windows_signature_status(text_file), 0);
  EXPECT_NE(windows_signature_status(directory.path() / "missing.exe"), 0);
}

// The subject as text ("CN=..."), to say whom the test expects.
std::string subject_text(std::vector<std::uint8_t> subject) {
  CERT_NAME_BLOB blob{static_cast<DWORD>(subject.size()), subject.data()};
  char text[512] = {};
  CertNameToStrA(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, text, sizeof(text));
  return text;
}

TEST(WindowsSignature, NamesTheSignersSubjectWhichARenewalKeeps) {
  const WindowsSignature first = verify_windows_signature(signed_program("signed.exe"));
  const WindowsSignature renewed = verify_windows_signature(signed_program("renewed.exe"));
  const WindowsSignature other = verify_windows_signature(signed_program("other-publisher.exe"));
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(renewed.status, 0);
  ASSERT_EQ(other.status, 0);
  EXPECT_EQ(subject_text(first.signer_subject), "CN=ZELTAR Test Code Signing");
  EXPECT_EQ(subject_text(other.signer_subject), "CN=Another Test Publisher");
  EXPECT_EQ(renewed.signer_subject, first.signer_subject);
  EXPECT_NE(other.signer_subject, first.signer_subject);
}

TEST(WindowsSignature, NamesNoSignerWithoutAValidSignature) {
  for (const char* name : {"tampered.exe", "untrusted.exe", "unchained.exe"}) {
    const WindowsSignature signature = verify_windows_signature(signed_program(name));
    EXPECT_NE(signature.status, 0) << name;
    EXPECT_TRUE(signature.signer_subject.empty()) << name;
  }
  EXPECT_TRUE(verify_windows_signature(this_program()).signer_subject.empty());
}

}  // namespace
}  // namespace zeltar
