// The publisher's `verify` of a published release tree, with every byte of
// the tree from the input. The input is the document's payload, then the
// files it may name, each after a line "=zeltar-file=". A first byte 'S'
// signs the payload with the target's own key (so the checks behind the
// signature are reached); anything else is taken as the whole document, as a
// tampered server would serve it. In the payload, @FILE1@, @FILE1_HASH@ and
// @FILE1_SIZE@ (and so on) stand for the name, SHA-256 and size of a file.

#include <openssl/evp.h>

#include <fstream>

#include "fuzz_support.h"
#include "network/download_specification.h"
#include "package/launcher_entry.h"
#include "publisher/base64url.h"
#include "publisher/files.h"
#include "publisher/openssl_owners.h"
#include "publisher/publish_error.h"
#include "publisher/rsa_key.h"
#include "publisher/signing.h"
#include "publisher/verify.h"
#include "trust/lower_hex.h"
#include "trust/signed_envelope.h"

using namespace zeltar;
using namespace zeltar::fuzzing;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view file_separator = "\n=zeltar-file=\n";

struct Fixture {
  publisher::TemporaryDirectory directory;
  publisher::unique_pkey key = publisher::generate_rsa_key(publisher::smallest_key_bits);
  fs::path key_file = directory.path() / "key.pem";
  fs::path tree = directory.path() / "site";

  Fixture() {
    std::ofstream(key_file) << publisher::private_key_pem(key.get());
  }
};

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return lower_hex(digest, size);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

std::vector<std::string> split_files(const std::string& input) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = input.find(file_separator, start);
    parts.push_back(input.substr(start, at == std::string::npos ? at : at - start));
    if (at == std::string::npos) return parts;
    start = at + file_separator.size();
  }
}

// A release that `verify` finds nothing wrong with is one a player's setup
// accepts, by the setup's own portable rules.
void expect_setup_accepts(const std::string& payload_bytes) {
  const std::vector<std::uint8_t> bytes(payload_bytes.begin(), payload_bytes.end());
  try {
    const nlohmann::json payload = read_signed_payload(bytes, "distribution");
    read_launcher_entry(payload.at("launcher"));
    read_download_specification(payload.at("launcher"));
    // Without "webview2" verify warns, not refuses: the setup reads it only
    // on a machine that lacks the runtime.
    if (payload.contains("webview2")) read_download_specification(payload.at("webview2"));
  } catch (const std::exception& error) {
    broken("verify found no problem in a release the setup refuses", error.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  const bool signed_here = data[0] == 'S';
  std::vector<std::string> parts = split_files(as_text(data + 1, size - 1));
  std::string payload = parts[0];

  std::error_code ignored;
  fs::remove_all(fixture.tree, ignored);
  for (std::size_t i = 1; i < parts.size() && i <= 4; ++i) {
    const std::string hash = sha256(parts[i]);
    const std::string name = hash + (i == 1 ? ".zip" : ".exe");
    const std::string tag = "@FILE" + std::to_string(i);
    replace_all(payload, tag + "_HASH@", hash);
    replace_all(payload, tag + "_SIZE@", std::to_string(parts[i].size()));
    replace_all(payload, tag + "@", name);
    write(fixture.tree / "files" / name, parts[i]);
  }
  std::string document = payload;
  if (signed_here) {
    const nlohmann::json envelope = {
        {"payload", publisher::encode_base64url(payload)},
        {"signature",
         publisher::encode_base64url(publisher::sign_bytes(fixture.key.get(), payload))}};
    document = envelope.dump();
  }
  write(fixture.tree / "api" / "v1" / "distribution", document);

  publisher::VerifyRequest request;
  request.source = fixture.tree.string();
  request.key = fixture.key_file;
  nlohmann::ordered_json report;
  try {
    report = publisher::verify_release(request);
  } catch (const publisher::PublishError&) {
    return 0;
  }
  ZELTAR_FUZZ_EXPECT(report.at("problems").is_array() && report.at("warnings").is_array(),
                     report.dump());
  if (report.at("problems").empty()) {
    ZELTAR_FUZZ_EXPECT(signed_here, "an unsigned document passed: " + report.dump());
    expect_setup_accepts(payload);
  }
  return 0;
}
