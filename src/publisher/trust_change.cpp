#include "publisher/trust_change.h"

#include "network/download_specification.h"
#include "publisher/authenticode.h"
#include "publisher/base64url.h"
#include "publisher/history.h"
#include "publisher/publish_error.h"
#include "publisher/release.h"
#include "publisher/signing.h"

namespace fs = std::filesystem;

namespace zeltar::publisher {
namespace {

bool signed_with(const std::string& document, EVP_PKEY* key) {
  const nlohmann::json envelope = nlohmann::json::parse(document, nullptr, false);
  if (!envelope.is_object() || !envelope.contains("payload") || !envelope.contains("signature") ||
      !envelope["payload"].is_string() || !envelope["signature"].is_string()) {
    return false;
  }
  const auto payload = decode_base64url(envelope["payload"].get<std::string>());
  const auto signature = decode_base64url(envelope["signature"].get<std::string>());
  return payload && signature && signature_verifies(key, *payload, *signature);
}

// The subject that signed the setup the document names, when it is there
// to be read.
std::optional<AuthenticodeSignature> named_setup_signature(const std::string& document,
                                                           const fs::path& out) {
  try {
    const nlohmann::json payload = read_published_payload(document);
    if (!payload.contains("setup")) return std::nullopt;
    const DownloadSpecification named = read_download_specification(payload.at("setup"));
    const fs::path file = out / "files" / stored_name_in_url(named.url);
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    return check_authenticode_signature(file);
  } catch (const std::exception&) {
    return std::nullopt;  // nothing installed copies could have taken from it
  }
}

}  // namespace

void check_one_trust_change(const std::optional<std::string>& published, const fs::path& out,
                            EVP_PKEY* key, const std::optional<fs::path>& setup) {
  if (!published || !setup || signed_with(*published, key)) return;
  const std::optional<AuthenticodeSignature> before = named_setup_signature(*published, out);
  if (!before) return;
  const AuthenticodeSignature now = check_authenticode_signature(*setup);
  if (now.signer_subject == before->signer_subject) return;
  throw PublishError(
      "this release changes both the key that signs the document and the subject that signs "
      "the setup: " + (out / document_path).string() + " is signed with another key, and the "
      "setup it names is signed by \"" + before->signer_name + "\", " +
      setup->filename().string() + " by \"" + now.signer_name + "\". Installed setups accept "
      "a document only with a key they trust and a new setup only from their own signer: "
      "change one of the two, let installed setups follow, then the other");
}

}  // namespace zeltar::publisher
