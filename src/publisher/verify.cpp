#include "publisher/verify.h"

#include <memory>

#include "base/failure.h"
#include "base/json_integer.h"
#include "network/distribution_site.h"
#include "network/download_specification.h"
#include "network/url_rules.h"
#include "package/content_manifest.h"
#include "package/launcher_entry.h"
#include "publisher/authenticode.h"
#include "publisher/base64url.h"
#include "publisher/configuration_file.h"
#include "publisher/content_release.h"
#include "publisher/fetch.h"
#include "publisher/files.h"
#include "publisher/key_reference.h"
#include "publisher/openssl_owners.h"
#include "publisher/package_check.h"
#include "publisher/publish_error.h"
#include "publisher/release.h"
#include "publisher/rsa_key.h"
#include "publisher/setup_check.h"
#include "publisher/signing.h"
#include "trust/document_freshness.h"
#include "trust/trusted_keys.h"

namespace fs = std::filesystem;

namespace zeltar::publisher {
namespace {

struct Findings {
  nlohmann::ordered_json problems = nlohmann::ordered_json::array();
  nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
  void problem(const std::string& text) { problems.push_back(text); }
  void warning(const std::string& text) { warnings.push_back(text); }
};

// One key a document may be signed with, and how the report names it.
struct CheckingKey {
  unique_pkey key;
  std::string name;  // "--key", or the configuration member that holds it
};

struct Trust {
  std::shared_ptr<const void> needs;  // what a token's key needs loaded
  std::vector<CheckingKey> keys;      // in the order a setup tries them
  bool development = false;
  std::optional<std::string> server;  // the server setups are built for, when known
};

Trust load_trust(const VerifyRequest& request) {
  Trust trust;
  if (request.key) {
    LoadedKey loaded = open_public_key(*request.key, request.token);
    trust.needs = std::move(loaded.needs);
    trust.keys.push_back({std::move(loaded.key), "--key"});
    return trust;
  }
  const std::string shown = request.configuration->string();
  const nlohmann::json configuration = read_configuration_file(*request.configuration);
  for (TrustedKey& trusted : trusted_public_keys(configuration)) {
    trust.keys.push_back({key_from_object(trusted.public_key, shown + ": its \"" +
                                                               trusted.member + "\""),
                          trusted.member});
  }
  trust.development = configuration.value("development", false) == true;
  if (configuration.contains("server") && configuration["server"].is_string()) {
    trust.server = configuration["server"].get<std::string>();
  }
  return trust;
}

// A document that verifies: its payload, and the key that signed it.
struct OpenedDocument {
  nlohmann::json payload;
  const CheckingKey* signer = nullptr;
};

// The payload, when the envelope is sound and signed by one of the keys;
// otherwise the problems found and nothing.
std::optional<OpenedDocument> open_envelope(const std::string& text, const Trust& trust,
                                            Findings& findings) {
  const nlohmann::json envelope = nlohmann::json::parse(text, nullptr, false);
  if (!envelope.is_object() || envelope.size() != 2 || !envelope.contains("payload") ||
      !envelope.contains("signature") || !envelope["payload"].is_string() ||
      !envelope["signature"].is_string()) {
    findings.problem("the document is not an envelope of exactly a \"payload\" and a "
                     "\"signature\" string: The server signature is invalid");
    return std::nullopt;
  }
  const auto payload = decode_base64url(envelope["payload"].get<std::string>());
  const auto signature = decode_base64url(envelope["signature"].get<std::string>());
  OpenedDocument opened;
  // Tried in the setup's order: the first key that verifies is the signer.
  for (const CheckingKey& key : trust.keys) {
    if (payload && signature && signature_verifies(key.key.get(), *payload, *signature)) {
      opened.signer = &key;
      break;
    }
  }
  if (!opened.signer) {
    findings.problem(std::string("the document's signature does not verify with ") +
                     (trust.keys.size() == 1 ? "this key" : "any of the configuration's keys") +
                     ": The server signature is invalid");
    return std::nullopt;
  }
  try {
    opened.payload = nlohmann::json::parse(*payload, nullptr, true, false);
  } catch (const nlohmann::json::exception& error) {
    findings.problem(std::string("the signed payload is not JSON: ") + error.what());
    return std::nullopt;
  }
  const nlohmann::json& parsed = opened.payload;
  // Read as the setup reads them: the purpose only once the schema is 1.
  try {
    if (json_integer_or(parsed, "schema", 0) != 1 ||
        parsed.value("purpose", std::string()) != "distribution") {
      findings.problem("the signed payload is not \"schema\": 1 with \"purpose\": "
                       "\"distribution\": Invalid signed document type");
      return std::nullopt;
    }
  } catch (const nlohmann::json::type_error& error) {
    findings.problem(std::string("the signed payload's \"schema\" or \"purpose\" is not of the "
                                 "type the setup reads: ") +
                     error.what());
    return std::nullopt;
  }
  return opened;
}

void check_freshness(const nlohmann::json& payload, int warn_days, Findings& findings,
                     nlohmann::ordered_json& report) {
  DocumentFreshness freshness;
  try {
    freshness = read_document_freshness(payload);
  } catch (const Failure& failure) {
    findings.problem(failure.what());
    return;
  }
  if (freshness.sequence) {
    report["sequence"] = *freshness.sequence;
  } else {
    findings.warning("the document has no \"sequence\": setups cannot refuse an older "
                     "document replayed in its place");
  }
  if (!freshness.expires) return;
  const std::string expires = format_utc_time(*freshness.expires);
  report["expires"] = expires;
  const std::int64_t now = current_unix_time();
  const FreshnessVerdict verdict = judge_document_freshness(std::nullopt, freshness, now);
  if (verdict != FreshnessVerdict::accepted) {
    findings.problem("the document expired at " + expires + "; setups refuse it (" +
                     freshness_refusal_message(verdict) + "): publish or re-sign a new one");
  } else if (*freshness.expires - now < static_cast<std::int64_t>(warn_days) * 86400) {
    findings.warning("the document expires at " + expires + ", in " +
                     std::to_string((*freshness.expires - now) / 3600) +
                     " hours: re-sign it before then");
  }
}

class Source {
 public:
  explicit Source(const VerifyRequest& request) : fetcher_{request.ca_file} {
    if (request.source.starts_with("https://") || request.source.starts_with("http://")) {
      base_url_ = request.source;
      while (base_url_.ends_with("/")) base_url_.pop_back();
    } else {
      directory_ = request.source;
      std::error_code error;
      if (!fs::is_directory(*directory_, error)) {
        throw PublishError(request.source + " is neither a directory nor an https URL");
      }
    }
  }
  std::string document() {
    if (directory_) return read_whole_file(*directory_ / document_path, largest_document);
    return fetcher_.text(base_url_ + "/" + document_path, largest_document);
  }
  // The file a download entry names, as the player would get it; nothing and
  // a problem when it cannot be had.
  std::optional<fs::path> file(const std::string& url, std::uint64_t size,
                               const std::string& role, Findings& findings) {
    if (directory_) {
      const std::string name = stored_name_in_url(url);
      const fs::path local = *directory_ / file_folder / name;
      std::error_code error;
      if (name.empty() || !fs::is_regular_file(local, error)) {
        findings.problem(role + ": " + file_folder + "/" + name + " is missing");
        return std::nullopt;
      }
      return local;
    }
    const fs::path target = work_.path() / role;
    try {
      // One byte more than declared shows a file that is too long.
      fetcher_.file(url, target, size + 1);
    } catch (const PublishError& error) {
      findings.problem(role + ": " + error.what());
      return std::nullopt;
    }
    return target;
  }
  // One stored chunk, by the address the setup would fetch it from.
  std::string chunk(const std::string& url, std::uint64_t limit) {
    if (directory_) {
      return read_whole_file(*directory_ / chunk_folder / stored_name_in_url(url),
                             limit);
    }
    return fetcher_.text(url, limit);
  }
  std::string name() const { return directory_ ? directory_->string() : base_url_; }
  // The server's base URL, when the release is checked where players get it.
  std::optional<std::string> url() const {
    return directory_ ? std::nullopt : std::optional<std::string>(base_url_);
  }

 private:
  Fetcher fetcher_;
  std::optional<fs::path> directory_;
  std::string base_url_;
  TemporaryDirectory work_;
};

// Size and digest of one named file; returns it when both match.
std::optional<fs::path> check_file(Source& source, const nlohmann::json& entry,
                                   const std::string& role, bool development, Findings& findings,
                                   nlohmann::ordered_json& report) {
  DownloadSpecification spec;
  try {
    spec = read_download_specification(entry);
  } catch (const std::exception& error) {
    findings.problem(role + ": " + error.what());
    return std::nullopt;
  }
  if (!is_trusted_url(spec.url, development)) {
    findings.problem(role + ": " + spec.url + " is refused by the setup's URL rule: "
                     "Untrusted download URL");
  }
  nlohmann::ordered_json item;
  item["role"] = role;
  item["url"] = spec.url;
  item["size"] = spec.size;
  item[spec.algorithm] = spec.hash;
  const auto file = source.file(spec.url, spec.size, role, findings);
  item["ok"] = false;
  if (!file) {
    report["files"].push_back(item);
    return std::nullopt;
  }
  const std::uint64_t size = fs::file_size(*file);
  bool ok = true;
  if (size != spec.size) {
    findings.problem(role + ": the file has " + std::to_string(size) + " bytes, the document "
                     "names " + std::to_string(spec.size));
    ok = false;
  } else if (spec.algorithm != "sha256") {
    findings.warning(role + ": named by " + spec.algorithm + "; this tool checks sha256 only");
  } else if (file_sha256(*file) != spec.hash) {
    findings.problem(role + ": the file's SHA-256 differs from the document's (" + spec.hash +
                     ")");
    ok = false;
  }
  item["ok"] = ok;
  report["files"].push_back(item);
  return ok ? file : std::nullopt;
}

// The content manifest the launcher entry names: its own size and digest,
// then every chunk it names, and the files they build against the package's.
void check_content(Source& source, const nlohmann::json& entry, const fs::path& package,
                   bool development, Findings& findings, nlohmann::ordered_json& report) {
  const auto manifest = check_file(source, entry, "content", development, findings, report);
  if (!manifest) return;
  const std::string url = entry["url"].get<std::string>();
  const ChunkLoader load = [&](const ManifestChunk& chunk) {
    try {
      // One byte more than named shows a chunk stored too long.
      return source.chunk(content_chunk_url(url, chunk.hash), chunk.stored + 1);
    } catch (const Failure& failure) {
      throw PublishError(failure.what());
    }
  };
  const std::vector<std::string> problems = compare_content(
      read_whole_file(*manifest, content_manifest_size_limit + 1), load,
      read_package_tree(package));
  for (const std::string& problem : problems) findings.problem("content: " + problem);
}

}  // namespace

nlohmann::ordered_json verify_release(const VerifyRequest& request) {
  Trust trust = load_trust(request);
  Source source(request);
  Findings findings;
  nlohmann::ordered_json report;
  report["command"] = "verify";
  report["source"] = source.name();
  report["files"] = nlohmann::ordered_json::array();

  std::optional<OpenedDocument> opened;
  try {
    opened = open_envelope(source.document(), trust, findings);
  } catch (const PublishError& error) {
    findings.problem(std::string("the document cannot be had: ") + error.what());
  }
  const nlohmann::json* payload = opened ? &opened->payload : nullptr;
  if (opened) {
    report["signed_by"] = {{"key", opened->signer->name},
                           {"sha256", public_key_fingerprint(opened->signer->key.get())}};
  }
  if (payload) {
    check_freshness(*payload, request.warn_days, findings, report);
    if (!payload->contains("launcher") || !(*payload)["launcher"].is_object()) {
      findings.problem("the document names no \"launcher\"");
    } else {
      const nlohmann::json& launcher = (*payload)["launcher"];
      std::optional<std::string> version;
      try {
        version = read_launcher_entry(launcher).version;
        report["version"] = *version;
      } catch (const std::exception& error) {
        findings.problem(std::string("launcher: ") + error.what());
      }
      const auto package =
          check_file(source, launcher, "launcher", trust.development, findings, report);
      if (package && version) {
        try {
          check_package_archive(*package, *version);
          if (launcher.contains("content_manifest")) {
            check_content(source, launcher["content_manifest"], *package, trust.development,
                          findings, report);
          }
        } catch (const PublishError& error) {
          findings.problem(std::string("launcher package: ") + error.what());
        }
      }
    }
    if (!payload->contains("webview2")) {
      findings.warning("the document names no \"webview2\": players without the runtime cannot "
                       "install");
    } else {
      const auto installer = check_file(source, (*payload)["webview2"], "webview2",
                                        trust.development, findings, report);
      if (installer) {
        try {
          check_authenticode_signature(*installer);
        } catch (const PublishError& error) {
          findings.problem(std::string("webview2 installer: ") + error.what());
        }
      }
    }
  }
  if (payload && payload->contains("setup")) {
    const auto setup =
        check_file(source, (*payload)["setup"], "setup", trust.development, findings, report);
    if (setup) {
      try {
        for (const std::string& warning :
             check_setup_program(*setup,
                                 nlohmann::json(public_key_object(opened->signer->key.get())),
                                 trust.server ? trust.server : source.url())) {
          findings.warning("setup: " + warning);
        }
      } catch (const PublishError& error) {
        findings.problem(std::string("setup: ") + error.what());
      }
    }
  }
  report["problems"] = findings.problems;
  report["warnings"] = findings.warnings;
  return report;
}

DocumentCheck document_check(const VerifyRequest& request) {
  const auto trust = std::make_shared<const Trust>(load_trust(request));
  return [trust](const std::string& document) -> std::optional<std::string> {
    Findings findings;
    if (open_envelope(document, *trust, findings)) return std::nullopt;
    return findings.problems.at(0).get<std::string>();
  };
}

}  // namespace zeltar::publisher
