#include "publisher/release.h"

#include <chrono>
#include <ctime>
#include <regex>
#include <string_view>
#include <thread>

#include "base/failure.h"
#include "network/distribution_site.h"
#include "network/url_rules.h"
#include "package/content_manifest.h"
#include "package/launcher_version.h"
#include "trust/document_freshness.h"
#include "trust/lower_hex.h"
#include "publisher/authenticode.h"
#include "publisher/configuration_file.h"
#include "publisher/content_release.h"
#include "publisher/files.h"
#include "publisher/history.h"
#include "publisher/key_reference.h"
#include "publisher/package_check.h"
#include "publisher/publish_error.h"
#include "publisher/rsa_key.h"
#include "publisher/setup_check.h"
#include "publisher/signing.h"
#include "publisher/site_lock.h"
#include "publisher/trust_change.h"
#include "publisher/zip_writer.h"
#include "package/launcher_entry.h"

namespace fs = std::filesystem;

namespace zeltar::publisher {
namespace {

constexpr std::uint64_t largest_download = 8589934592;  // 8 GiB

void check_version(const std::string& version) {
  try {
    parse_launcher_version(version);
  } catch (const Failure& failure) {
    throw PublishError("version \"" + version + "\": " + failure.what() +
                       " (the setup accepts Semantic Versioning, at most 48 characters)");
  }
}

// The release's key, and the next one when it is to change, must be among
// the keys setups built with the configuration trust.
void check_key_matches(EVP_PKEY* key, EVP_PKEY* next_key, const fs::path& configuration_path) {
  const nlohmann::json configuration = read_configuration_file(configuration_path);
  const auto trusts = [&configuration](EVP_PKEY* candidate) {
    return configuration_trusts(configuration, nlohmann::json(public_key_object(candidate)));
  };
  if (!trusts(key)) {
    throw PublishError("the key does not match the public key of " + configuration_path.string() +
                       ": setups built with that configuration would refuse this release");
  }
  if (next_key && !trusts(next_key)) {
    throw PublishError("the next key (--next-key) is not among the keys " +
                       configuration_path.string() + " trusts: setups built with it would "
                       "refuse the documents signed with that key");
  }
}

std::int64_t check_expiry(const std::string& text, std::int64_t now) {
  std::int64_t expires = 0;
  try {
    expires = parse_utc_time(text);
  } catch (const Failure& failure) {
    throw PublishError("--expires \"" + text + "\" is not a UTC time of the form "
                       "YYYY-MM-DDTHH:MM:SSZ: " + failure.what());
  }
  if (expires <= now) throw PublishError("--expires " + text + " is not in the future");
  return expires;
}

void check_webview2(const fs::path& installer) {
  std::error_code error;
  if (!fs::is_regular_file(installer, error)) {
    throw PublishError("the WebView2 installer " + installer.string() + " is not a file");
  }
  const std::uintmax_t size = fs::file_size(installer, error);
  if (error || size == 0 || size > largest_download) {
    throw PublishError("the WebView2 installer " + installer.string() + " is empty or too large");
  }
  try {
    check_authenticode_signature(installer);
  } catch (const PublishError& problem) {
    throw PublishError(std::string("the WebView2 installer is refused (the setup runs only a "
                                   "signed one): ") + problem.what());
  }
}

// The sequence of the document already published in `out`, if any. Only
// this tool writes there, so the document is read without its signature.
std::optional<std::uint64_t> published_sequence(const std::optional<std::string>& published,
                                                const fs::path& out) {
  if (!published) return std::nullopt;
  const fs::path document = out / document_path;
  nlohmann::json parsed;
  try {
    parsed = read_published_payload(*published);
  } catch (const PublishError& error) {
    throw PublishError(document.string() + " cannot be read (" + error.what() +
                       "); move it away to publish anew");
  }
  try {
    return read_document_freshness(parsed).sequence;
  } catch (const Failure& failure) {
    throw PublishError(document.string() + ": " + failure.what());
  }
}

// The document already published in `out`, if any.
std::optional<std::string> published_document(const fs::path& out) {
  const fs::path document = out / document_path;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(document, error))) return std::nullopt;
  return read_whole_file(document, largest_document);
}

// The time the release started, in Unix seconds, when it is greater than the
// last published sequence. Within the same second it waits for the next; a
// clock behind the last document is refused, since the setup would refuse
// the new one.
std::uint64_t next_sequence(const std::optional<std::string>& published, const fs::path& out,
                            std::int64_t started) {
  const std::optional<std::uint64_t> last = published_sequence(published, out);
  auto now = static_cast<std::uint64_t>(started);
  if (last && *last == now) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    now = static_cast<std::uint64_t>(current_unix_time());
  }
  if (last && *last >= now) {
    throw PublishError("the document in " + out.string() + " has sequence " +
                       std::to_string(*last) + ", later than this machine's clock (" +
                       std::to_string(now) + "); setups that saw it would refuse an older one");
  }
  return now;
}

nlohmann::ordered_json download_entry(const std::string& base_url, const std::string& name,
                                      const std::string& sha256, std::uint64_t size) {
  nlohmann::ordered_json entry;
  const std::string url = base_url + "/" + file_folder + "/" + name;
  // The setup's own rule, as every player's setup applies it to this URL.
  if (!is_trusted_url(url, false)) {
    throw PublishError("the download URL " + url + " is refused by the setup's URL rule "
                       "(check the base URL's host and port): Untrusted download URL");
  }
  entry["url"] = url;
  entry["algorithm"] = "sha256";
  entry["hash"] = sha256;
  entry["size"] = size;
  return entry;
}

// Puts a content-addressed file in place unless an intact copy is there.
bool place_file(const fs::path& source, const fs::path& target, const std::string& sha256) {
  std::error_code error;
  if (fs::is_regular_file(target, error) && fs::file_size(target, error) == fs::file_size(source) &&
      file_sha256(target) == sha256) {
    return false;
  }
  copy_file_into_place(source, target);
  return true;
}

}  // namespace

std::string published_file_name(const std::string& sha256, const std::string& extension) {
  return sha256 + "." + extension;
}

bool is_published_file_name(const std::string& name) {
  for (const std::string_view extension : {std::string_view(".zip"), std::string_view(".exe"),
                                            content_manifest_suffix}) {
    if (is_content_addressed_name(name, extension)) return true;
  }
  return false;
}

std::string stored_name_in_url(const std::string& url) {
  return url.substr(url.find_last_of('/') + 1);
}

void check_base_url(const std::string& base_url) {
  static const std::regex rule(
      R"(^https://([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?(/[A-Za-z0-9._~%!$&'()*+,;=:@-]+)*$)");
  if (!std::regex_match(base_url, rule)) {
    throw PublishError("base URL must be https://host[:port][/path] without a trailing \"/\", "
                       "query or credentials (players' setups download over https only): " +
                       base_url);
  }
}

nlohmann::ordered_json publish_release(const ReleaseRequest& request) {
  // Every check comes before the first write into `out`.
  check_version(request.version);
  check_base_url(request.base_url);
  const LoadedKey key = open_signing_key(request.key, request.token);
  std::optional<LoadedKey> next_key;
  if (request.next_key) next_key = open_public_key(*request.next_key, request.token);
  EVP_PKEY* next = next_key ? next_key->get() : nullptr;
  if (request.configuration) check_key_matches(key.get(), next, *request.configuration);
  const std::int64_t now = current_unix_time();
  std::optional<std::int64_t> expires;
  if (request.expires) expires = check_expiry(*request.expires, now);
  check_webview2(request.webview2);
  std::vector<std::string> warnings;
  if (request.setup) {
    std::optional<nlohmann::json> next_object;
    if (next) next_object = nlohmann::json(public_key_object(next));
    warnings = check_setup_program(*request.setup, nlohmann::json(public_key_object(key.get())),
                                   request.base_url, next_object);
  }

  // Whatever the site holds is read from here on, so no prune may run now.
  std::error_code error;
  std::optional<SiteLock> lock;
  if (fs::is_directory(request.out, error)) lock.emplace(request.out);
  const std::optional<std::string> published = published_document(request.out);
  check_one_trust_change(published, request.out, key.get(), request.setup);

  TemporaryDirectory work;
  fs::path archive = request.package;
  const bool from_folder = fs::is_directory(request.package, error);
  if (from_folder) {
    archive = work.path() / "package.zip";
    write_zip(archive, package_folder_entries(request.package, request.version),
              max_package_size);
  } else if (!fs::is_regular_file(request.package, error)) {
    throw PublishError("the package " + request.package.string() +
                       " is neither a folder nor a ZIP file");
  }
  check_package_archive(archive, request.version);
  const ContentRelease content(archive, request.out, work.path(), request.progress);

  const std::string package_sha256 = file_sha256(archive);
  const std::uint64_t package_size = fs::file_size(archive);
  const std::string webview2_sha256 = file_sha256(request.webview2);
  const std::uint64_t webview2_size = fs::file_size(request.webview2);
  const std::string package_name = published_file_name(package_sha256, "zip");
  const std::string webview2_name = published_file_name(webview2_sha256, "exe");

  nlohmann::ordered_json payload;
  payload["schema"] = 1;
  payload["purpose"] = "distribution";
  payload["sequence"] = next_sequence(published, request.out, now);
  if (expires) payload["expires"] = format_utc_time(*expires);
  nlohmann::ordered_json launcher = download_entry(request.base_url, package_name, package_sha256,
                                                   package_size);
  launcher["version"] = request.version;
  // Lets a setup build the package from the chunks it lacks; setups that do
  // not know the member read the entry as before.
  launcher["content_manifest"] =
      download_entry(request.base_url, content.manifest_name(), content.manifest_sha256(),
                     content.manifest_stored().size());
  payload["launcher"] = launcher;
  payload["webview2"] =
      download_entry(request.base_url, webview2_name, webview2_sha256, webview2_size);
  std::string setup_sha256, setup_name;
  if (request.setup) {
    setup_sha256 = file_sha256(*request.setup);
    setup_name = published_file_name(setup_sha256, "exe");
    payload["setup"] = download_entry(request.base_url, setup_name, setup_sha256,
                                      fs::file_size(*request.setup));
  }
  // The setup's own reading of the entry, as a last check of what is signed.
  read_launcher_entry(nlohmann::json(payload["launcher"]));
  const std::string payload_text = payload.dump(2) + "\n";
  const std::string envelope = make_envelope(key.get(), payload_text).dump() + "\n";

  // Files first, the document next: it never names a file that is not there.
  // The history holds the document it replaces before that goes, so the
  // files of every release stay accounted for.
  if (published) record_document(request.out, *published);
  fs::create_directories(request.out / file_folder);
  // A new site is held from its first write on, and carries its lock file.
  if (!lock) lock.emplace(request.out);
  fs::create_directories((request.out / document_path).parent_path());
  content.commit(request.out);
  const bool package_written =
      place_file(archive, request.out / file_folder / package_name, package_sha256);
  const bool webview2_written =
      place_file(request.webview2, request.out / file_folder / webview2_name, webview2_sha256);
  const bool setup_written =
      request.setup &&
      place_file(*request.setup, request.out / file_folder / setup_name, setup_sha256);
  replace_file(request.out / document_path, envelope);
  const std::string history_entry = record_document(request.out, envelope);

  nlohmann::ordered_json report;
  report["command"] = "release";
  report["version"] = request.version;
  report["sequence"] = payload["sequence"];
  report["expires"] = expires ? nlohmann::ordered_json(format_utc_time(*expires)) : nullptr;
  report["document"] = document_path;
  report["history"] = history_entry;
  report["package_from"] = from_folder ? "folder" : "zip";
  const auto file_report = [](const char* role, const std::string& name,
                              const nlohmann::ordered_json& entry, bool written) {
    nlohmann::ordered_json item;
    item["role"] = role;
    item["path"] = std::string(file_folder) + "/" + name;
    item["url"] = entry["url"];
    item["size"] = entry["size"];
    item["sha256"] = entry["hash"];
    item["written"] = written;
    return item;
  };
  report["content"] = content.report();
  report["files"] = {file_report("launcher", package_name, payload["launcher"], package_written),
                     file_report("webview2", webview2_name, payload["webview2"], webview2_written)};
  if (request.setup) {
    report["files"].push_back(file_report("setup", setup_name, payload["setup"], setup_written));
  }
  report["warnings"] = warnings;
  return report;
}

}  // namespace zeltar::publisher
