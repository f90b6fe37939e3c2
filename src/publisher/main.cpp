// zeltar-publish: the publisher's side of the setup's trust. Makes the
// distribution key pair, signs documents for the distribution server and
// writes the configuration that a build of the setup compiles in.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/scope_guard.h"
#include "publisher/configuration_file.h"
#include "publisher/files.h"
#include "publisher/key_reference.h"
#include "publisher/prune.h"
#include "publisher/publish_error.h"
#include "publisher/rsa_key.h"
#include "publisher/release.h"
#include "publisher/signing.h"
#include "publisher/verify.h"

namespace zeltar::publisher {
namespace {

constexpr char usage[] =
    "usage:\n"
    "  zeltar-publish keygen PRIVATE.pem [--bits N]\n"
    "      make a key pair (N from 2048 to 4096, default 3072), write the private key\n"
    "      (owner-only, never over an existing file), print the public key object\n"
    "  zeltar-publish public-key KEY\n"
    "      print the configuration's \"public_key\" object of this key\n"
    "  zeltar-publish sign PRIVATE PAYLOAD.json [-o ENVELOPE.json]\n"
    "      sign the payload's exact bytes; print or write the envelope\n"
    "      {\"payload\", \"signature\"}; the payload needs \"schema\": 1 and a \"purpose\"\n"
    "  zeltar-publish configure --key KEY [--also-trust KEY]... --server URL\n"
    "                           [--development] -o CONFIGURATION.json\n"
    "      write the configuration a setup build compiles in, trusting documents\n"
    "      signed with --key or any --also-trust key; an unchanged server, flag and\n"
    "      keys leave an existing file untouched\n"
    "  zeltar-publish release --package FOLDER|PACKAGE.zip --version VERSION\n"
    "                         --webview2 INSTALLER.exe --key PRIVATE\n"
    "                         --base-url https://HOST[/PATH] --out DIRECTORY\n"
    "                         [--configuration CONFIGURATION.json] [--setup SETUP.exe]\n"
    "                         [--next-key KEY] [--expires YYYY-MM-DDTHH:MM:SSZ] [--json]\n"
    "      check the release by the setup's rules, then write the new chunks into\n"
    "      DIRECTORY/chunks/, DIRECTORY/files/<sha256>.json.deflate (the content manifest),\n"
    "      DIRECTORY/files/<sha256>.zip, DIRECTORY/files/<sha256>.exe (installer, and\n"
    "      the signed setup that installed copies become) and the signed\n"
    "      DIRECTORY/api/v1/distribution\n"
    "  zeltar-publish verify DIRECTORY|https://HOST[/PATH]\n"
    "                        (--key KEY.pem | --configuration CONFIGURATION.json)\n"
    "                        [--ca-file ROOTS.pem] [--warn-days N] [--json]\n"
    "      check a published release as the setup would; report every problem\n"
    "  zeltar-publish prune DIRECTORY --keep N\n"
    "                       (--key KEY.pem | --configuration CONFIGURATION.json)\n"
    "                       [--grace DURATION] [--dry-run] [--force] [--json]\n"
    "      remove from DIRECTORY/files/ and DIRECTORY/chunks/ what none of the last N\n"
    "      releases of DIRECTORY/history/ names, once the grace period (default 1d;\n"
    "      0, or a number with s, m, h or d) is over; --dry-run only lists it; files\n"
    "      named by no release are reported and kept unless --force\n"
    "keys: PRIVATE is a PEM private key file or the PKCS#11 URI of a key on a token\n"
    "  (pkcs11:token=LABEL;object=LABEL); KEY may also be a PEM public key. Every\n"
    "  command that takes one takes --pkcs11-module MODULE.so (or ZELTAR_PKCS11_MODULE);\n"
    "  the token's PIN comes from ZELTAR_PKCS11_PIN or standard input, never an option\n"
    "exit codes: 0 done, 1 refused input or problems found, 2 usage error\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Positional words and "--name value" / "--flag" options of one command;
// a repeatable option's values in the order given.
struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::map<std::string, std::vector<std::string>> repeated;

  std::optional<std::string> option(const std::string& name) const {
    const auto found = options.find(name);
    if (found == options.end()) return std::nullopt;
    return found->second;
  }
  std::string required(const std::string& name) const {
    auto value = option(name);
    if (!value) throw UsageError("missing " + name);
    return *value;
  }
};

Arguments parse(const std::vector<std::string>& words, const std::vector<std::string>& valued,
                const std::vector<std::string>& flags, std::size_t positional_count,
                const std::vector<std::string>& repeatable = {}) {
  Arguments arguments;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const auto is = [&](const std::vector<std::string>& names) {
      return std::find(names.begin(), names.end(), word) != names.end();
    };
    if (is(repeatable)) {
      if (i + 1 >= words.size()) throw UsageError(word + " needs a value");
      arguments.repeated[word].push_back(words[++i]);
    } else if (is(valued)) {
      if (i + 1 >= words.size()) throw UsageError(word + " needs a value");
      if (arguments.options.count(word)) throw UsageError(word + " given twice");
      arguments.options[word] = words[++i];
    } else if (is(flags)) {
      arguments.options[word] = "";
    } else if (word.size() > 1 && word[0] == '-') {
      throw UsageError("unknown option " + word);
    } else {
      arguments.positional.push_back(word);
    }
  }
  if (arguments.positional.size() != positional_count) {
    throw UsageError("expected " + std::to_string(positional_count) + " file name(s)");
  }
  return arguments;
}

int parse_number(const std::string& text, const std::string& option) {
  std::size_t used = 0;
  int number = 0;
  try {
    number = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size()) throw UsageError(option + " needs a number");
  return number;
}

// Where the token of a pkcs11: key is reached.
TokenSettings token_settings(const Arguments& arguments) {
  return TokenSettings{arguments.option("--pkcs11-module")};
}

void print_line(const std::string& text) {
  std::cout << text << '\n' << std::flush;
  if (!std::cout) throw PublishError("cannot write to standard output");
}

void keygen(const std::vector<std::string>& words) {
  const Arguments arguments = parse(words, {"--bits"}, {}, 1);
  const int bits = parse_number(arguments.option("--bits").value_or(std::to_string(default_key_bits)), "--bits");
  const std::filesystem::path path = arguments.positional[0];
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
    throw PublishError(path.string() + " already exists; not replacing it");
  }
  unique_pkey key = generate_rsa_key(bits);
  write_new_private_file(path, private_key_pem(key.get()));
  print_line(public_key_object(key.get()).dump());
}

void public_key(const std::vector<std::string>& words) {
  const Arguments arguments = parse(words, {"--pkcs11-module"}, {}, 1);
  const LoadedKey key = open_public_key(arguments.positional[0], token_settings(arguments));
  print_line(public_key_object(key.get()).dump());
}

void sign(const std::vector<std::string>& words) {
  const Arguments arguments = parse(words, {"-o", "--pkcs11-module"}, {}, 2);
  const LoadedKey key = open_signing_key(arguments.positional[0], token_settings(arguments));
  const std::filesystem::path payload_path = arguments.positional[1];
  const std::string payload = read_whole_file(payload_path, largest_payload_bytes);
  std::string envelope;
  try {
    envelope = make_envelope(key.get(), payload).dump();
  } catch (const PublishError& error) {
    throw PublishError(payload_path.string() + ": " + error.what());
  }
  if (const auto out = arguments.option("-o")) {
    replace_file(*out, envelope + "\n");
  } else {
    print_line(envelope);
  }
}

void configure(const std::vector<std::string>& words) {
  const Arguments arguments = parse(words, {"--key", "--server", "-o", "--pkcs11-module"},
                                    {"--development"}, 0, {"--also-trust"});
  Deployment deployment{arguments.required("--server"),
                        arguments.option("--development").has_value()};
  const std::string out = arguments.required("-o");
  check_server(deployment);
  // Only public halves: the configuration never needs a private key.
  const TokenSettings token = token_settings(arguments);
  const LoadedKey key = open_public_key(arguments.required("--key"), token);
  std::vector<LoadedKey> others;
  std::vector<EVP_PKEY*> also_trusted;
  const auto listed = arguments.repeated.find("--also-trust");
  if (listed != arguments.repeated.end()) {
    for (const std::string& reference : listed->second) {
      others.push_back(open_public_key(reference, token));
      also_trusted.push_back(others.back().get());
    }
  }
  write_configuration(out, deployment, key.get(), also_trusted);
}

// Set by --json: results and refusals go to standard output as one JSON object.
bool json_output = false;

void print_release(const nlohmann::ordered_json& report) {
  if (json_output) return print_line(report.dump(2));
  std::string text = "published version " + report["version"].get<std::string>() + " (sequence " +
                     std::to_string(report["sequence"].get<std::uint64_t>()) +
                     (report["expires"].is_string()
                          ? ", expires " + report["expires"].get<std::string>()
                          : std::string(", no expiry")) +
                     ")\n";
  for (const auto& file : report["files"]) {
    text += "  " + file["role"].get<std::string>() + "  " + file["path"].get<std::string>() +
            "  " + std::to_string(file["size"].get<std::uint64_t>()) + " bytes  sha256 " +
            file["sha256"].get<std::string>() +
            (file["written"].get<bool>() ? "" : "  (already there)") + "\n";
  }
  const auto& content = report["content"];
  text += "  content   " + content["manifest"].get<std::string>() + "  " +
          std::to_string(content["bytes"].get<std::uint64_t>()) + " bytes in chunks: " +
          std::to_string(content["chunks_added"].get<std::uint64_t>()) + " added (" +
          std::to_string(content["stored_bytes_added"].get<std::uint64_t>()) + " bytes), " +
          std::to_string(content["chunks_reused"].get<std::uint64_t>()) + " reused (" +
          std::to_string(content["stored_bytes_reused"].get<std::uint64_t>()) + " bytes)\n";
  text += "  document  " + report["document"].get<std::string>() + "\n";
  text += "  history   " + report["history"].get<std::string>();
  for (const auto& warning : report["warnings"]) text += "\nwarning: " + warning.get<std::string>();
  print_line(text);
}

void release(const std::vector<std::string>& words) {
  const Arguments arguments =
      parse(words,
            {"--package", "--version", "--webview2", "--key", "--base-url", "--out",
             "--configuration", "--expires", "--setup", "--next-key", "--pkcs11-module"},
            {"--json"}, 0);
  json_output = arguments.option("--json").has_value();
  ReleaseRequest request;
  request.package = arguments.required("--package");
  request.version = arguments.required("--version");
  request.webview2 = arguments.required("--webview2");
  request.key = arguments.required("--key");
  request.next_key = arguments.option("--next-key");
  request.token = token_settings(arguments);
  request.base_url = arguments.required("--base-url");
  request.out = arguments.required("--out");
  if (const auto configuration = arguments.option("--configuration")) {
    request.configuration = *configuration;
  }
  request.expires = arguments.option("--expires");
  if (const auto setup = arguments.option("--setup")) request.setup = *setup;
  nlohmann::ordered_json report;
  // Progress only for a person watching: not into files, pipes or JSON.
  const bool watched = !json_output && ::isatty(STDERR_FILENO) == 1;
  if (watched) {
    request.progress = [](const std::string& step) {
      std::cerr << "\r\033[K" << step << std::flush;
    };
  }
  // The progress line goes, whichever way the release ends.
  const auto clear_line = [watched] {
    if (watched) std::cerr << "\r\033[K" << std::flush;
  };
  {
    ScopeGuard<decltype(clear_line)> cleared(clear_line);
    report = publish_release(request);
  }
  print_release(report);
}

// What verify and prune check the document with: exactly one of --key and
// --configuration.
std::pair<std::optional<std::string>, std::optional<std::filesystem::path>>
key_or_configuration(const Arguments& arguments, const std::string& command) {
  const std::optional<std::string> key = arguments.option("--key");
  const std::optional<std::string> configuration = arguments.option("--configuration");
  if (key.has_value() == configuration.has_value()) {
    throw UsageError(command + " needs one of --key and --configuration");
  }
  return {key, configuration};
}

// Exit code 1 when anything is wrong with the release.
int verify(const std::vector<std::string>& words) {
  const Arguments arguments =
      parse(words, {"--key", "--configuration", "--ca-file", "--warn-days", "--pkcs11-module"},
            {"--json"}, 1);
  json_output = arguments.option("--json").has_value();
  VerifyRequest request;
  request.source = arguments.positional[0];
  std::tie(request.key, request.configuration) = key_or_configuration(arguments, "verify");
  request.token = token_settings(arguments);
  if (const auto ca_file = arguments.option("--ca-file")) request.ca_file = *ca_file;
  if (const auto days = arguments.option("--warn-days")) request.warn_days = parse_number(*days, "--warn-days");
  const nlohmann::ordered_json report = verify_release(request);
  if (json_output) {
    print_line(report.dump(2));
  } else {
    std::string text = "checked " + report["source"].get<std::string>();
    if (report.contains("version")) text += ": version " + report["version"].get<std::string>();
    if (report.contains("sequence")) {
      text += ", sequence " + std::to_string(report["sequence"].get<std::uint64_t>());
    }
    if (report.contains("expires")) text += ", expires " + report["expires"].get<std::string>();
    if (report.contains("signed_by")) {
      text += "\n  signed by " + report["signed_by"]["key"].get<std::string>() + " (sha256 " +
              report["signed_by"]["sha256"].get<std::string>() + ")";
    }
    for (const auto& file : report["files"]) {
      text += "\n  " + file["role"].get<std::string>() + "  " + file["url"].get<std::string>() +
              "  " + std::to_string(file["size"].get<std::uint64_t>()) + " bytes  " +
              (file["ok"].get<bool>() ? "ok" : "FAILED");
    }
    for (const auto& warning : report["warnings"]) text += "\nwarning: " + warning.get<std::string>();
    for (const auto& problem : report["problems"]) text += "\nproblem: " + problem.get<std::string>();
    text += report["problems"].empty() ? "\nrelease verified"
                                       : "\n" + std::to_string(report["problems"].size()) +
                                             " problem(s) found";
    print_line(text);
  }
  return report["problems"].empty() ? 0 : 1;
}

std::string store_size_text(const nlohmann::ordered_json& size) {
  return std::to_string(size["files"].get<std::uint64_t>()) + " files, " +
         std::to_string(size["bytes"].get<std::uint64_t>()) + " bytes";
}

void print_prune(const nlohmann::ordered_json& report) {
  if (json_output) return print_line(report.dump(2));
  const bool dry_run = report["dry_run"].get<bool>();
  std::string text = std::string(dry_run ? "would prune " : "pruned ") +
                     report["site"].get<std::string>() + ", keeping the last " +
                     std::to_string(report["keep"].get<int>()) + " release(s), grace " +
                     std::to_string(report["grace_seconds"].get<std::int64_t>()) + " s";
  if (report["recorded"].is_string()) {
    text += "\n  recorded  the current document as " + report["recorded"].get<std::string>();
  }
  for (const auto& release : report["releases"]) {
    const std::string state =
        !release["verified"].get<bool>() ? "not verified, counts for nothing"
        : release["dropped"].get<bool>() ? (dry_run ? "would drop" : "dropped")
        : release["kept"].get<bool>()    ? "kept"
                                         : "kept until its files go";
    text += "\n  release   " +
            (release["version"].is_string() ? release["version"].get<std::string>() : "?") +
            "  sequence " + std::to_string(release["sequence"].get<std::uint64_t>()) + "  " +
            release["entry"].get<std::string>() + "  " + state;
  }
  for (const auto& file : report["removed"]) {
    text += std::string("\n  ") + (dry_run ? "would remove  " : "removed  ") +
            file["path"].get<std::string>() + "  " +
            std::to_string(file["size"].get<std::uint64_t>()) + " bytes  (" +
            file["reason"].get<std::string>() + ")";
  }
  for (const auto& file : report["held"]) {
    text += "\n  held      " + file["path"].get<std::string>() + "  " +
            std::to_string(file["size"].get<std::uint64_t>()) + " bytes  until " +
            file["until"].get<std::string>();
  }
  for (const auto& file : report["unaccounted"]) {
    text += "\n  named by no release  " + file["path"].get<std::string>() + "  " +
            std::to_string(file["size"].get<std::uint64_t>()) + " bytes  " +
            (file["removed"].get<bool>() ? "removed" : "kept");
  }
  text += "\nstore: " + store_size_text(report["store_before"]) + " before, " +
          store_size_text(report["store_after"]) + (dry_run ? " after it; " : " after; ") +
          std::to_string(report["freed_bytes"].get<std::uint64_t>()) +
          (dry_run ? " bytes would be freed (nothing was changed)" : " bytes freed");
  for (const auto& problem : report["problems"]) text += "\nproblem: " + problem.get<std::string>();
  print_line(text);
}

// Exit code 1 when anything was kept that should be looked at, or a removal failed.
int prune(const std::vector<std::string>& words) {
  const Arguments arguments =
      parse(words, {"--key", "--configuration", "--keep", "--grace", "--pkcs11-module"},
            {"--dry-run", "--force", "--json"}, 1);
  json_output = arguments.option("--json").has_value();
  PruneRequest request;
  request.site = arguments.positional[0];
  std::tie(request.key, request.configuration) = key_or_configuration(arguments, "prune");
  request.token = token_settings(arguments);
  request.keep = parse_number(arguments.required("--keep"), "--keep");
  if (request.keep < 1) throw UsageError("--keep needs a number of releases, at least 1");
  if (const auto grace = arguments.option("--grace")) {
    const std::optional<std::int64_t> seconds = parse_duration(*grace);
    if (!seconds) throw UsageError("--grace needs 0 or a number with s, m, h or d, such as 1d");
    request.grace = *seconds;
  }
  request.dry_run = arguments.option("--dry-run").has_value();
  request.force = arguments.option("--force").has_value();
  const nlohmann::ordered_json report = prune_site(request);
  print_prune(report);
  return report["problems"].empty() ? 0 : 1;
}

int run(int argc, char** argv) {
  const std::vector<std::string> words(argv + std::min(argc, 2), argv + argc);
  const std::string command = argc >= 2 ? argv[1] : "";
  try {
    if (command == "keygen") {
      keygen(words);
    } else if (command == "public-key") {
      public_key(words);
    } else if (command == "sign") {
      sign(words);
    } else if (command == "configure") {
      configure(words);
    } else if (command == "release") {
      release(words);
    } else if (command == "verify") {
      return verify(words);
    } else if (command == "prune") {
      return prune(words);
    } else if (command == "--help" || command == "-h" || command == "help") {
      std::cout << usage;
    } else {
      throw UsageError(command.empty() ? "no command given" : "unknown command " + command);
    }
    return 0;
  } catch (const UsageError& error) {
    std::cerr << "zeltar-publish: " << error.what() << "\n" << usage;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "zeltar-publish: " << error.what() << "\n";
    if (json_output) std::cout << nlohmann::json({{"error", error.what()}}).dump() << "\n";
    return 1;
  }
}

}  // namespace
}  // namespace zeltar::publisher

int main(int argc, char** argv) { return zeltar::publisher::run(argc, argv); }
