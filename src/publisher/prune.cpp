#include "publisher/prune.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "base/failure.h"
#include "network/distribution_site.h"
#include "package/content_manifest.h"
#include "publisher/content_release.h"
#include "publisher/files.h"
#include "publisher/history.h"
#include "publisher/publish_error.h"
#include "publisher/release.h"
#include "publisher/sha256.h"
#include "publisher/site_lock.h"
#include "publisher/verify.h"
#include "trust/document_freshness.h"

namespace fs = std::filesystem;

namespace zeltar::publisher {
namespace {

constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

// One item of "chunks/" or "files/", as listed there: the only names this
// command ever removes.
struct StoredFile {
  std::string folder;
  std::string name;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool directory = false;
  std::string path() const { return folder + "/" + name; }
};

// Chunks first: they are removed before the manifests that list them, so
// that none outlives the only entry that accounts for it.
std::vector<StoredFile> list_store(const fs::path& site) {
  std::vector<StoredFile> listed;
  for (const char* folder : {chunk_folder, file_folder}) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(site / folder, error))) continue;
    std::vector<StoredFile> found;
    for (const fs::directory_entry& item : fs::directory_iterator(site / folder)) {
      struct stat status {};
      if (::lstat(item.path().c_str(), &status) != 0) {
        throw PublishError("cannot read " + item.path().string() + ": " + std::strerror(errno));
      }
      found.push_back({folder, item.path().filename().string(),
                       static_cast<std::uint64_t>(status.st_size), status.st_mtime,
                       S_ISDIR(status.st_mode)});
    }
    std::sort(found.begin(), found.end(),
              [](const StoredFile& a, const StoredFile& b) { return a.name < b.name; });
    listed.insert(listed.end(), found.begin(), found.end());
  }
  return listed;
}

// A temporary file that `release` writes before its rename, for a name it
// gives in this folder.
bool is_partial_upload(const StoredFile& file) {
  const std::optional<std::string> target = temporary_file_target(file.name);
  if (!target) return false;
  return file.folder == chunk_folder ? is_chunk_file_name(*target)
                                     : is_published_file_name(*target);
}

VerifyRequest verify_request(const PruneRequest& request) {
  VerifyRequest check;
  check.source = request.site.string();
  check.key = request.key;
  check.token = request.token;
  check.configuration = request.configuration;
  return check;
}

// The current document, once it verifies with the given key as a player's
// setup would check it.
std::string verified_document(const PruneRequest& request) {
  const nlohmann::ordered_json verified = verify_release(verify_request(request));
  if (!verified["problems"].empty()) {
    std::string text = "the site's current document does not verify; nothing is pruned:";
    for (const auto& problem : verified["problems"]) text += "\n  " + problem.get<std::string>();
    throw PublishError(text);
  }
  return read_whole_file(request.site / document_path, largest_document);
}

// The chunks a stored content manifest lists, as paths below the site;
// nothing when the store no longer holds it.
std::optional<std::vector<std::string>> manifest_chunks(const fs::path& site,
                                                        const std::set<std::string>& present,
                                                        const DownloadSpecification& named) {
  const std::string path = std::string(file_folder) + "/" + stored_name_in_url(named.url);
  // Only a listed name becomes a path here.
  if (!present.count(path)) return std::nullopt;
  const std::string stored =
      read_whole_file(site / path, std::min(named.size, content_manifest_size_limit) + 1);
  if (stored.size() != named.size || sha256_of(stored.data(), stored.size()) != named.hash) {
    throw PublishError(path + " is not the content manifest the document names");
  }
  ContentManifest manifest;
  try {
    manifest = read_stored_content_manifest(stored);
  } catch (const Failure& failure) {
    throw PublishError(path + ": " + failure.what());
  } catch (const nlohmann::json::exception& error) {
    throw PublishError(path + ": " + error.what());
  }
  std::vector<std::string> chunks;
  for (const ManifestFile& file : manifest.files) {
    for (const ManifestChunk& chunk : file.chunks) {
      chunks.push_back(std::string(chunk_folder) + "/" + chunk_file_name(chunk.hash));
    }
  }
  return chunks;
}

std::string entry_path(const HistoryEntry& entry) {
  return std::string(history_folder) + "/" + entry.name;
}

std::string describe(const HistoryEntry& entry) {
  return "release " + (entry.version.empty() ? std::string("?") : entry.version) + " (" +
         entry_path(entry) + ")";
}

// One release of the history as this run sees it.
struct Release {
  HistoryEntry entry;
  // Its document verifies with the key. Anyone who can write into history/
  // can add an entry, so one that does not counts for nothing: it neither
  // pushes a release out of the window nor names a file that may go.
  bool verified = false;
  bool kept = false;                // among the last `keep` verified ones, or the current one
  std::int64_t replaced = never;    // when the next verified one was recorded
  std::vector<std::string> named;   // store paths it names
};

struct Releases {
  std::vector<Release> items;       // in the order they were published
  nlohmann::ordered_json recorded;  // the current document's new entry, if it lacked one
};

// The history's entries, with the current document's among them: a site
// without a history, or whose last release stopped before its entry, gets
// it recorded now (only listed in a dry run), and `recorded` names it.
std::vector<HistoryEntry> entries_with_current(const PruneRequest& request,
                                               const std::string& current, std::int64_t now,
                                               nlohmann::ordered_json& recorded) {
  std::vector<HistoryEntry> entries = read_history(request.site);
  recorded = nullptr;
  const bool listed = std::any_of(entries.begin(), entries.end(), [&](const HistoryEntry& entry) {
    return entry.document == current;
  });
  if (listed) return entries;
  if (request.dry_run) {
    entries.push_back(history_entry(current, now));
    recorded = entry_path(entries.back());
    return entries;
  }
  recorded = record_document(request.site, current);
  return read_history(request.site);
}

// The last `keep` verified releases stay whole, and the current one does;
// a verified release stops being what players may have just fetched when
// the next verified one is recorded.
void place_window(std::vector<Release>& releases, int keep, const std::string& current) {
  int newer = 0;
  std::int64_t next_recorded = never;
  for (auto release = releases.rbegin(); release != releases.rend(); ++release) {
    if (!release->verified) continue;
    release->kept = newer < keep || release->entry.document == current;
    release->replaced = next_recorded;
    next_recorded = release->entry.recorded;
    ++newer;
  }
}

// The store paths a verified release names: its files, and the chunks its
// content manifest lists while the store holds that.
void name_store_files(Release& release, const fs::path& site,
                      const std::set<std::string>& present, nlohmann::ordered_json& problems) {
  HistoryEntry& entry = release.entry;
  if (!entry.problem.empty()) {
    problems.push_back(describe(entry) + " cannot be read whole, so it stays: " + entry.problem);
  }
  for (const std::string& name : entry.files) {
    release.named.push_back(std::string(file_folder) + "/" + name);
  }
  if (!entry.manifest) return;
  try {
    const auto chunks = manifest_chunks(site, present, *entry.manifest);
    if (chunks) {
      release.named.insert(release.named.end(), chunks->begin(), chunks->end());
    } else if (release.kept) {
      problems.push_back(describe(entry) + ": its content manifest is missing, so the "
                         "chunks it names cannot be told");
    }
  } catch (const PublishError& error) {
    problems.push_back(describe(entry) + ": its content manifest cannot be read, so the "
                       "chunks it names cannot be told: " + error.what());
    entry.problem = error.what();
  }
}

Releases read_releases(const PruneRequest& request, const std::string& current,
                       std::int64_t now, const std::set<std::string>& present,
                       nlohmann::ordered_json& problems) {
  Releases releases;
  std::vector<HistoryEntry> entries =
      entries_with_current(request, current, now, releases.recorded);
  const DocumentCheck check = document_check(verify_request(request));
  for (HistoryEntry& entry : entries) {
    Release& release = releases.items.emplace_back();
    release.entry = std::move(entry);
    const std::optional<std::string> refusal = check(release.entry.document);
    release.verified = !refusal;
    if (refusal) {
      // An entry that could not be read says why better than its empty document.
      const bool unread = release.entry.document.empty() && !release.entry.problem.empty();
      problems.push_back(describe(release.entry) + " counts for nothing and stays: " +
                         (unread ? release.entry.problem : *refusal));
    }
  }
  place_window(releases.items, request.keep, current);
  for (Release& release : releases.items) {
    if (release.verified) name_store_files(release, request.site, present, problems);
  }
  return releases;
}

// How the releases name one stored file.
struct Naming {
  bool kept = false;              // by a release that stays whole
  std::int64_t needed_until = 0;  // otherwise when the last release naming it was replaced
};

std::map<std::string, Naming> namings(const Releases& releases) {
  std::map<std::string, Naming> naming;
  for (const Release& release : releases.items) {
    for (const std::string& path : release.named) {
      Naming& how = naming[path];
      if (release.kept) {
        how.kept = true;
      } else {
        how.needed_until = std::max(how.needed_until, release.replaced);
      }
    }
  }
  return naming;
}

// What becomes of a stored file that no kept release names.
struct Decision {
  const StoredFile* file;
  const char* reason;  // why it may go: "release", "partial upload", "unaccounted"
  std::int64_t until;  // when it may go
  bool remove;         // now
  bool accounted;      // named by a release, or a partial upload
};

std::vector<Decision> decide(const std::vector<StoredFile>& store,
                             const std::map<std::string, Naming>& naming,
                             const PruneRequest& request, std::int64_t now,
                             nlohmann::ordered_json& problems) {
  std::vector<Decision> decisions;
  // Removable once `since`, and the file's own time, are a grace period ago.
  const auto after = [&](const StoredFile& file, std::int64_t since, const char* reason,
                         bool accounted) {
    since = std::max(since, file.modified);
    decisions.push_back(
        {&file, reason, since + request.grace, now - since >= request.grace, accounted});
  };
  const auto keep = [&](const StoredFile& file, const std::string& problem) {
    decisions.push_back({&file, "", never, false, false});
    problems.push_back(file.path() + problem);
  };
  for (const StoredFile& file : store) {
    const auto found = naming.find(file.path());
    if (found != naming.end()) {
      if (!found->second.kept) after(file, found->second.needed_until, "release", true);
    } else if (!file.directory && is_partial_upload(file)) {
      after(file, file.modified, "partial upload", true);
    } else if (file.directory) {
      keep(file, " is a folder that no release names: kept");
    } else if (request.force) {
      after(file, file.modified, "unaccounted", false);
    } else {
      keep(file, " is named by no release in the history: kept (--force removes it)");
    }
  }
  return decisions;
}

// Removes what was decided, in order, up to the first failure; returns what
// is gone. `stopped` tells of a failure.
std::set<std::string> remove_decided(const std::vector<Decision>& decisions,
                                     const PruneRequest& request, bool& stopped,
                                     nlohmann::ordered_json& problems) {
  std::set<std::string> gone;
  for (const Decision& decision : decisions) {
    if (!decision.remove) continue;
    const std::string path = decision.file->path();
    if (!request.dry_run && ::unlink((request.site / path).c_str()) != 0 && errno != ENOENT) {
      problems.push_back("cannot remove " + path + ": " + std::strerror(errno) +
                         "; stopped there, the history is left as it was");
      stopped = true;
      break;
    }
    gone.insert(path);
  }
  return gone;
}

// Drops the entries of releases outside the window whose files are gone
// (or named by a kept release too); reports every release.
nlohmann::ordered_json drop_entries(const Releases& releases,
                                    const std::map<std::string, Naming>& naming,
                                    const std::set<std::string>& present,
                                    const std::set<std::string>& gone, const std::string& current,
                                    const PruneRequest& request, bool stopped,
                                    nlohmann::ordered_json& problems) {
  nlohmann::ordered_json reported = nlohmann::ordered_json::array();
  for (const Release& release : releases.items) {
    const HistoryEntry& entry = release.entry;
    const std::vector<std::string>& named = release.named;
    bool dropped = release.verified && !release.kept && entry.problem.empty() && !stopped &&
                   std::all_of(named.begin(), named.end(), [&](const std::string& path) {
                     return naming.at(path).kept || gone.count(path) || !present.count(path);
                   });
    if (dropped && !request.dry_run) {
      const fs::path path = request.site / history_folder / entry.name;
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        problems.push_back("cannot remove " + entry_path(entry) + ": " + std::strerror(errno));
        stopped = true;
        dropped = false;
      }
    }
    nlohmann::ordered_json item;
    item["entry"] = entry_path(entry);
    item["version"] = entry.version.empty() ? nlohmann::ordered_json()
                                            : nlohmann::ordered_json(entry.version);
    item["sequence"] = entry.sequence;
    item["recorded"] = format_utc_time(entry.recorded);
    item["current"] = entry.document == current;
    item["verified"] = release.verified;
    item["kept"] = release.kept;
    item["dropped"] = dropped;
    reported.push_back(item);
  }
  return reported;
}

nlohmann::ordered_json store_size(const std::vector<StoredFile>& store,
                                  const std::set<std::string>& gone) {
  std::uint64_t bytes = 0, count = 0;
  for (const StoredFile& file : store) {
    if (file.directory || gone.count(file.path())) continue;
    bytes += file.size;
    ++count;
  }
  nlohmann::ordered_json size;
  size["files"] = count;
  size["bytes"] = bytes;
  return size;
}

}  // namespace

std::optional<std::int64_t> parse_duration(const std::string& text) {
  if (text == "0") return 0;
  static const std::map<char, std::int64_t> units = {
      {'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}};
  if (text.size() < 2 || text.size() > 10 || !units.count(text.back())) return std::nullopt;
  const std::string number = text.substr(0, text.size() - 1);
  if (number.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(number) * units.at(text.back());
}

nlohmann::ordered_json prune_site(const PruneRequest& request) {
  const SiteLock lock(request.site);
  const std::string current = verified_document(request);
  const std::int64_t now = current_unix_time();
  const std::vector<StoredFile> store = list_store(request.site);
  std::set<std::string> present;
  for (const StoredFile& file : store) present.insert(file.path());

  nlohmann::ordered_json problems = nlohmann::ordered_json::array();
  const Releases releases = read_releases(request, current, now, present, problems);
  const std::map<std::string, Naming> naming = namings(releases);
  const std::vector<Decision> decisions = decide(store, naming, request, now, problems);
  // Store files first; history entries only once what they alone named is gone.
  bool stopped = false;
  const std::set<std::string> gone = remove_decided(decisions, request, stopped, problems);
  const nlohmann::ordered_json reported =
      drop_entries(releases, naming, present, gone, current, request, stopped, problems);

  nlohmann::ordered_json removed = nlohmann::ordered_json::array();
  nlohmann::ordered_json held = nlohmann::ordered_json::array();
  nlohmann::ordered_json unaccounted = nlohmann::ordered_json::array();
  std::uint64_t freed = 0;
  for (const Decision& decision : decisions) {
    nlohmann::ordered_json item;
    item["path"] = decision.file->path();
    item["size"] = decision.file->size;
    const bool is_gone = gone.count(decision.file->path()) > 0;
    if (!decision.accounted) {
      nlohmann::ordered_json stray = item;
      stray["removed"] = is_gone;
      unaccounted.push_back(stray);
    }
    if (is_gone) {
      freed += decision.file->size;
      item["reason"] = decision.reason;
      removed.push_back(item);
    } else if (!decision.remove && decision.until != never) {
      item["until"] = format_utc_time(decision.until);
      held.push_back(item);
    }
  }
  nlohmann::ordered_json report;
  report["command"] = "prune";
  report["site"] = request.site.string();
  report["dry_run"] = request.dry_run;
  report["keep"] = request.keep;
  report["grace_seconds"] = request.grace;
  report["recorded"] = releases.recorded;
  report["releases"] = reported;
  report["removed"] = removed;
  report["held"] = held;
  report["unaccounted"] = unaccounted;
  report["store_before"] = store_size(store, {});
  report["store_after"] = store_size(store, gone);
  report["freed_bytes"] = freed;
  report["problems"] = problems;
  return report;
}

}  // namespace zeltar::publisher
