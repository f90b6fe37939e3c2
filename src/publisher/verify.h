#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "publisher/token_key.h"

namespace zeltar::publisher {

struct VerifyRequest {
  std::string source;  // a published directory, or the https base URL it is served from
  std::optional<std::string> key;  // PEM public or private key, or a pkcs11: URI
  TokenSettings token;             // for a key on a PKCS#11 token
  std::optional<std::filesystem::path> configuration;  // or the setup's configuration
  std::optional<std::filesystem::path> ca_file;        // roots for https, besides the system's
  int warn_days = 14;  // warn when "expires" is nearer than this
};

// Checks a published release as the setup would: the envelope, its signature
// by the given key and its purpose; "sequence" and "expires"; each named
// file's size and SHA-256; the package's content rules; the WebView2
// installer's signature. Collects every problem instead of stopping at the
// first. The report holds "problems" and "warnings" (lists of text) and what
// was found.
nlohmann::ordered_json verify_release(const VerifyRequest& request);

// Tells why a published document does not verify with the request's key as
// the setup checks one (its envelope, signature and purpose), or nothing
// when it does; what it names is not looked at. Loads the key once.
using DocumentCheck = std::function<std::optional<std::string>(const std::string& document)>;
DocumentCheck document_check(const VerifyRequest& request);

}  // namespace zeltar::publisher
