#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "publisher/openssl_owners.h"

namespace zeltar::publisher {

struct Deployment {
  std::string server;  // scheme and host, no path, no trailing "/"
  bool development = false;
};

// Refuses a server value the setup could not use as its base URL.
void check_server(const Deployment& deployment);

// The whole configuration: schema, server, development, public key and a
// fresh "recovery" salt and digest, in the committed member order. With
// `also_trusted` keys, "additional_public_keys" lists them after the public
// key, in that order; without, the member is left out.
nlohmann::ordered_json make_configuration(const Deployment& deployment, EVP_PKEY* key,
                                          const std::vector<EVP_PKEY*>& also_trusted = {});

// A configuration file as a setup build compiles it in: a JSON object with a
// "public_key" whose "additional_public_keys", if any, is a list. Raises a
// PublishError naming the file otherwise.
nlohmann::json read_configuration_file(const std::filesystem::path& path);

// Whether a setup built with this configuration verifies what `key` (an
// {"n", "e"} object) signs: the key is one of those it trusts.
bool configuration_trusts(const nlohmann::json& configuration, const nlohmann::json& key);

// Writes the configuration unless the file already holds the same server,
// development flag and keys, so an unchanged deployment does not rebuild the
// program. Returns whether the file was written.
bool write_configuration(const std::filesystem::path& path, const Deployment& deployment,
                         EVP_PKEY* key, const std::vector<EVP_PKEY*>& also_trusted = {});

}  // namespace zeltar::publisher
