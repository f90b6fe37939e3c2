#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "publisher/token_key.h"

namespace zeltar::publisher {

struct PruneRequest {
  std::filesystem::path site;
  std::optional<std::string> key;  // PEM public or private key, or a pkcs11: URI
  TokenSettings token;             // for a key on a PKCS#11 token
  std::optional<std::filesystem::path> configuration;  // or the setup's configuration
  int keep = 1;                // the last `keep` releases of the history stay whole
  std::int64_t grace = 86400;  // seconds
  bool dry_run = false;        // decide and report, change nothing
  bool force = false;          // remove files nothing accounts for, too
};

// Removes from the site's "files/" and "chunks/" what no release among the
// last `keep` of the history names, once the grace period is over for it.
// The current document must verify with the key first, and everything it
// names stays; a history entry whose document does not verify with the key
// is a problem and counts for nothing, neither in the window nor as a
// release that names files. A file is removed when every release naming it was replaced
// (the next one recorded) at least `grace` seconds ago and the file itself
// is that old too; a temporary file a release left behind when its own
// time is over; a file nothing accounts for only with `force`, and is
// reported either way. Chunks go before the files that name them, and
// history entries only once the files they alone named are gone, so a run
// stopped at any point leaves a site that verifies and a history that
// accounts for what is left. Returns the report; its "problems" are empty
// when everything went as decided.
nlohmann::ordered_json prune_site(const PruneRequest& request);

// A duration as --grace takes it: "0", or a whole number with "s", "m", "h"
// or "d". In seconds; nothing for any other text.
std::optional<std::int64_t> parse_duration(const std::string& text);

}  // namespace zeltar::publisher
