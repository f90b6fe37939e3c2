#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "publisher/token_key.h"

namespace zeltar::publisher {

struct ReleaseRequest {
  std::filesystem::path package;  // a launcher build folder, or a package ZIP
  std::string version;
  std::filesystem::path webview2;  // the WebView2 runtime installer
  std::optional<std::filesystem::path> setup;  // a signed "ZELTAR Setup.exe" for installed copies
  std::string key;                 // the distribution private key: a PEM file or a pkcs11: URI
  // The key the documents after this one will be signed with, when it is
  // to change: the configuration and the setup must trust it already.
  std::optional<std::string> next_key;
  TokenSettings token;             // for keys on a PKCS#11 token
  std::string base_url;            // where `out` will be served from
  std::filesystem::path out;
  std::optional<std::filesystem::path> configuration;  // the key must be this one's
  std::optional<std::string> expires;                  // "YYYY-MM-DDTHH:MM:SSZ"
  std::function<void(const std::string&)> progress;    // how far a long step got, if anyone looks
};

// Checks everything the setup will check, then writes into `out`: the
// package's new chunks into "chunks/", "files/<sha256>.json" (its content
// manifest), "files/<sha256>.zip" (the package), "files/<sha256>.exe" (the
// WebView2 installer), with `setup` "files/<sha256>.exe" (the setup),
// "api/v1/distribution" (the signed document naming them) and, last, the
// document's entry in the release history (the document it replaces is
// recorded first, when the history lacks it). Files of earlier releases
// stay. Nothing is written when a check fails. Holds the site's lock
// throughout. Returns what was published, for the report.
nlohmann::ordered_json publish_release(const ReleaseRequest& request);

// The base URL rule: https, a host, an optional port and path, no trailing
// "/", no query, fragment or credentials.
void check_base_url(const std::string& base_url);

// The published document's relative path and the content-addressed name of
// a file in "files/".
inline constexpr char document_path[] = "api/v1/distribution";
std::string published_file_name(const std::string& sha256, const std::string& extension);

// Whether `name` is one that release gives a file in "files/": a SHA-256
// with ".zip", ".exe" or ".json.deflate".
bool is_published_file_name(const std::string& name);

// The name of the stored file that a URL of a published document (in
// "files/") or of its manifest's chunks (in "chunks/") points to: its last
// path segment.
std::string stored_name_in_url(const std::string& url);

}  // namespace zeltar::publisher
