#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "network/download_specification.h"

namespace zeltar::publisher {

// The release history: the signed document of every release published into
// a site, byte for byte, one file each in SITE/history/, named
// "<sequence>-<sha256 of the document>.json" (sequence 0 for a document
// without one). It is how `prune` knows which files each release named.
// Setups never read it; the site is served without it.
inline constexpr char history_folder[] = "history";

// The payload of a published document, read without its signature: whoever
// removes files on its word checks the document with the key first
// (`prune` does so for every entry). The envelope's shape and the payload's
// type are read as the setup reads them; a PublishError names what is wrong
// otherwise.
nlohmann::json read_published_payload(const std::string& document);

// Records a document in the history, atomically. The same bytes again are
// the same entry. Returns the entry's path below the site.
std::string record_document(const std::filesystem::path& site, const std::string& document);

// One release as the history holds it.
struct HistoryEntry {
  std::string name;            // its file name in history/
  std::string document;        // the signed document's bytes
  std::uint64_t sequence = 0;  // 0 for a document without one
  std::int64_t recorded = 0;   // when `release` made it current here: its file's time
  std::string version;         // the launcher version, when the entry names one
  std::vector<std::string> files;  // the names it gives in files/: package, manifest, installer, setup
  std::optional<DownloadSpecification> manifest;  // the content manifest, when it names one
  std::string problem;  // what could not be read, if anything; it then names only what could
};

// What a document names, as the entry it is or would be in the history.
HistoryEntry history_entry(const std::string& document, std::int64_t recorded);

// Every entry, in the order the releases were published: by sequence, then
// by the time recorded. Only files named "*.json" are entries.
std::vector<HistoryEntry> read_history(const std::filesystem::path& site);

}  // namespace zeltar::publisher
