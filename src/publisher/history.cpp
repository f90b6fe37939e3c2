#include "publisher/history.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "base/failure.h"
#include "network/distribution_site.h"
#include "publisher/base64url.h"
#include "publisher/files.h"
#include "publisher/publish_error.h"
#include "publisher/release.h"
#include "publisher/sha256.h"
#include "trust/document_freshness.h"
#include "trust/signed_envelope.h"

namespace fs = std::filesystem;

namespace zeltar::publisher {
namespace {

std::int64_t modification_time(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    throw PublishError("cannot read " + path.string() + ": " + std::strerror(errno));
  }
  return status.st_mtime;
}

}  // namespace

nlohmann::json read_published_payload(const std::string& document) {
  try {
    const SignedEnvelope envelope = read_signed_envelope(nlohmann::json::parse(document));
    const std::optional<std::string> payload = decode_base64url(envelope.payload);
    if (!payload) throw PublishError("its payload is not unpadded base64url");
    return read_signed_payload(std::vector<std::uint8_t>(payload->begin(), payload->end()),
                               "distribution");
  } catch (const Failure& failure) {
    throw PublishError(failure.what());
  } catch (const nlohmann::json::exception& error) {
    throw PublishError(error.what());
  }
}

HistoryEntry history_entry(const std::string& document, std::int64_t recorded) {
  HistoryEntry entry;
  entry.document = document;
  entry.recorded = recorded;
  const auto note = [&entry](const std::string& problem) {
    if (entry.problem.empty()) entry.problem = problem;
  };
  // Each member read as the setup reads it; one that cannot be read names nothing.
  const auto name_file = [&](const nlohmann::json& specification,
                             const std::string& role) -> std::optional<DownloadSpecification> {
    try {
      const DownloadSpecification read = read_download_specification(specification);
      entry.files.push_back(stored_name_in_url(read.url));
      return read;
    } catch (const std::exception& error) {
      note(role + ": " + error.what());
      return std::nullopt;
    }
  };
  try {
    const nlohmann::json payload = read_published_payload(document);
    try {
      entry.sequence = read_document_freshness(payload).sequence.value_or(0);
    } catch (const Failure& failure) {
      note(failure.what());
    }
    if (!payload.contains("launcher") || !payload.at("launcher").is_object()) {
      note("it names no launcher");
    } else {
      const nlohmann::json& launcher = payload.at("launcher");
      name_file(launcher, "launcher");
      if (launcher.contains("version") && launcher.at("version").is_string()) {
        entry.version = launcher.at("version").get<std::string>();
      }
      if (launcher.contains("content_manifest")) {
        entry.manifest = name_file(launcher.at("content_manifest"), "content manifest");
      }
    }
    for (const char* role : {"webview2", "setup"}) {
      if (payload.contains(role)) name_file(payload.at(role), role);
    }
  } catch (const PublishError& error) {
    note(std::string("the document cannot be read: ") + error.what());
  }
  entry.name = std::to_string(entry.sequence) + "-" + sha256_of(document.data(), document.size()) +
               ".json";
  return entry;
}

std::string record_document(const fs::path& site, const std::string& document) {
  const std::string name = history_entry(document, 0).name;
  const fs::path folder = site / history_folder;
  fs::create_directories(folder);
  const fs::path path = folder / name;
  std::error_code error;
  // Written once: its time stays the moment it was first recorded.
  if (!fs::is_regular_file(path, error) || read_whole_file(path, largest_document) != document) {
    replace_file(path, document);
  }
  return std::string(history_folder) + "/" + name;
}

std::vector<HistoryEntry> read_history(const fs::path& site) {
  std::vector<HistoryEntry> entries;
  const fs::path folder = site / history_folder;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(folder, error))) return entries;
  for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    // Anything else is a record that never finished.
    if (!name.ends_with(".json")) continue;
    HistoryEntry entry;
    try {
      entry = history_entry(read_whole_file(item.path(), largest_document),
                            modification_time(item.path()));
    } catch (const PublishError& failure) {
      entry.problem = failure.what();
    }
    entry.name = name;
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    return std::tie(a.sequence, a.recorded, a.name) < std::tie(b.sequence, b.recorded, b.name);
  });
  return entries;
}

}  // namespace zeltar::publisher
