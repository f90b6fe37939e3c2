#include "publisher/configuration_file.h"

#include <openssl/rand.h>

#include <algorithm>
#include <regex>

#include "publisher/base64url.h"
#include "publisher/files.h"
#include "publisher/publish_error.h"
#include "publisher/rsa_key.h"
#include "trust/trusted_keys.h"

namespace zeltar::publisher {
namespace {

constexpr std::uintmax_t largest_configuration_file = 1024 * 1024;
constexpr int recovery_iterations = 600'000;

Bytes random_bytes(std::size_t count) {
  Bytes bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw PublishError("random generator unavailable: " + openssl_reason());
  }
  return bytes;
}

// 32 letters and digits, uniformly chosen.
std::string random_salt() {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned alphabet_size = sizeof alphabet - 1;
  std::string salt;
  while (salt.size() < 32) {
    for (std::uint8_t byte : random_bytes(64)) {
      if (byte >= 256 - 256 % alphabet_size) continue;  // no modulo bias
      salt += alphabet[byte % alphabet_size];
      if (salt.size() == 32) break;
    }
  }
  return salt;
}

bool same_deployment(const nlohmann::json& old, const nlohmann::json& fresh) {
  for (const char* member : {"server", "development", "public_key"}) {
    if (!old.contains(member) || old[member] != fresh[member]) return false;
  }
  // Absent in both is the same too.
  return old.value(additional_public_keys_member, nlohmann::json()) ==
         fresh.value(additional_public_keys_member, nlohmann::json());
}

}  // namespace

void check_server(const Deployment& deployment) {
  // Scheme and host (name, IPv4 or bracketed IPv6) with an optional port:
  // the setup appends "/api/..." directly to this text.
  static const std::regex base_url(
      R"(^(https?)://([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?$)");
  std::smatch parts;
  if (!std::regex_match(deployment.server, parts, base_url)) {
    throw PublishError("server must be a base URL such as https://downloads.example.com "
                       "(scheme and host only, no path or trailing \"/\"): " +
                       deployment.server);
  }
  if (parts[1] == "http" && !deployment.development) {
    throw PublishError("an http server needs --development (release builds talk https only)");
  }
}

nlohmann::ordered_json make_configuration(const Deployment& deployment, EVP_PKEY* key,
                                          const std::vector<EVP_PKEY*>& also_trusted) {
  check_server(deployment);
  nlohmann::ordered_json configuration;
  configuration["schema"] = 1;
  configuration["server"] = deployment.server;
  configuration["development"] = deployment.development;
  configuration["public_key"] = public_key_object(key);
  if (!also_trusted.empty()) {
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    std::vector<std::string> seen{public_key_fingerprint(key)};
    for (EVP_PKEY* other : also_trusted) {
      const std::string fingerprint = public_key_fingerprint(other);
      if (std::find(seen.begin(), seen.end(), fingerprint) != seen.end()) {
        throw PublishError("the key of sha256 " + fingerprint + " is given twice: a "
                           "configuration trusts each key once");
      }
      seen.push_back(fingerprint);
      keys.push_back(public_key_object(other));
    }
    configuration[additional_public_keys_member] = keys;
  }
  configuration["recovery"] = {{"salt", random_salt()},
                               {"iterations", recovery_iterations},
                               {"digest", encode_base64url(random_bytes(32))}};
  return configuration;
}

nlohmann::json read_configuration_file(const std::filesystem::path& path) {
  const nlohmann::json configuration =
      nlohmann::json::parse(read_whole_file(path, largest_configuration_file), nullptr, false);
  if (!configuration.is_object() || !configuration.contains("public_key")) {
    throw PublishError(path.string() + " is not a configuration with a \"public_key\"");
  }
  try {
    trusted_public_keys(configuration);
  } catch (const nlohmann::json::exception&) {
    throw PublishError(path.string() + ": its \"" + std::string(additional_public_keys_member) +
                       "\" is not a list of keys");
  }
  return configuration;
}

bool configuration_trusts(const nlohmann::json& configuration, const nlohmann::json& key) {
  std::vector<TrustedKey> trusted;
  try {
    trusted = trusted_public_keys(configuration);
  } catch (const nlohmann::json::exception&) {
    return false;  // such a setup fails before it verifies anything
  }
  return std::any_of(trusted.begin(), trusted.end(),
                     [&key](const TrustedKey& candidate) { return candidate.public_key == key; });
}

bool write_configuration(const std::filesystem::path& path, const Deployment& deployment,
                         EVP_PKEY* key, const std::vector<EVP_PKEY*>& also_trusted) {
  const nlohmann::ordered_json configuration = make_configuration(deployment, key, also_trusted);
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    const nlohmann::json old =
        nlohmann::json::parse(read_whole_file(path, largest_configuration_file), nullptr, false);
    if (old.is_object() && same_deployment(old, nlohmann::json(configuration))) return false;
  }
  replace_file(path, configuration.dump(2) + "\n");
  return true;
}

}  // namespace zeltar::publisher
