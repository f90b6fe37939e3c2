#include "package/launcher_installer.h"

#include <map>
#include <optional>
#include <system_error>

#include "base/failure.h"
#include "files/file_helpers.h"
#include "files/file_system.h"
#include "files/install_path.h"
#include "files/windows_paths.h"
#include "package/archive_package.h"
#include "package/content_package.h"
#include "package/content_record.h"
#include "package/free_space.h"
#include "package/installation_layout.h"
#include "package/package_receipt.h"
#include "package/launcher_entry.h"
#include "package/package_verification.h"
#include "package/shortcuts.h"
#include "package/staging_directory.h"
#include "package/update_way.h"
#include "trust/encodings.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr std::uint64_t record_size_limit = 16384;

// The version directory installation.json points to, when it names one
// inside "versions". Never raises.
std::optional<fs::path> recorded_directory(const nlohmann::json& record, const fs::path& versions) {
  try {
    const fs::path directory =
        fs::path(to_wide(record.at("executable").get<std::string>())).parent_path();
    const std::string name = path_to_utf8(directory.lexically_relative(versions).generic_wstring());
    if (resolve_install_path(versions, name) != directory) return std::nullopt;
    return directory;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<nlohmann::json> read_record(const InstallationLayout& layout) {
  try {
    nlohmann::json record = nlohmann::json::parse(read_file(layout.record(), record_size_limit));
    if (record.is_object()) return record;
  } catch (...) {
    // A damaged or missing record only means nothing is known from it.
  }
  return std::nullopt;
}

// The recorded version directory, when the record belongs to this server and
// the directory still holds an intact package of the requested release.
std::optional<fs::path> recorded_installation(const std::optional<nlohmann::json>& record,
                                              const fs::path& versions,
                                              const nlohmann::json& configuration,
                                              const LauncherEntry& entry) {
  try {
    if (!record) return std::nullopt;
    if (record->at("server") != configuration.at("server")) return std::nullopt;
    if (record->at("version") != entry.version) return std::nullopt;
    const std::optional<fs::path> directory = recorded_directory(*record, versions);
    if (!directory || !package_receipt_matches(*directory, entry.version, entry.hash)) {
      return std::nullopt;
    }
    return directory;
  } catch (...) {
    return std::nullopt;
  }
}

// Keeps the content record beside the receipt just written. A version
// without one is whole all the same: the next update reads its files, as it
// reads those of versions installed before records were kept.
void keep_content_record(const fs::path& package_root, const PackageJob& job,
                         const std::map<std::string, WrittenTree::File>& files,
                         const ContentManifest* manifest) noexcept {
  try {
    write_content_record(package_root, job.entry.version, job.entry.hash,
                         make_content_record(files, manifest));
  } catch (...) {
  }
}

// Fills a fresh staging directory from `source`, verifies it, writes its
// receipt and content record and moves it to `target`: the same steps
// whichever source it is.
void install_from(PackageSource& source, const PackageJob& job, const fs::path& target) {
  source.fetch();
  throw_if_cancelled(job.cancel);
  job.progress("installing", installing_label, 0, 0);

  StagingDirectory staging(job.layout.fresh_staging_directory(), job.layout.versions());
  // Held until it is moved into place, so that the sweep of a run in another
  // session (whose lock is another mutex) cannot take it away; let go before
  // the guard above removes it on a failure.
  HeldDirectory held(staging.path);
  WrittenTree written = source.fill(staging.path);
  const std::map<std::string, WrittenTree::File> files = verify_launcher_package(
      staging.path, job.entry.version, job.entry.hash, std::move(written));
  keep_content_record(staging.path, job, files, source.content_manifest());
  throw_if_cancelled(job.cancel);
  held.move_to(target);
  staging.commit();
}

bool is_cancellation(const std::exception& failure, const std::atomic<bool>& cancel) {
  const auto* own = dynamic_cast<const Failure*>(&failure);
  return (own && own->code == cancelled_code) || cancel.load();
}

// Installs from content when the update can take that way and it is the
// cheaper one with room on the volume. False when it was not chosen or when
// it failed in any way but cancellation (a cancelled run keeps its chunks
// for the next one to resume); `manifest` then holds the content manifest
// when it was read.
bool install_from_content(const PackageJob& job, const fs::path& target,
                          const std::optional<fs::path>& installed_now,
                          std::optional<ContentManifest>& manifest) {
  ContentPackage content(job, installed_now);
  try {
    content.prepare();
    const UpdateWay way = choose_update_way(content_way_cost(content.plan()), job.entry.size,
                                            available_space(job.layout.directory()));
    if (way == UpdateWay::content) {
      install_from(content, job, target);
      return true;
    }
  } catch (const std::exception& failure) {
    if (is_cancellation(failure, job.cancel)) throw;
  }
  if (const ContentManifest* read = content.content_manifest()) manifest = *read;
  return false;
}

// From content when that way is chosen, else (or when it fails) from the
// ZIP: one attempt of each per run, never a loop. The ZIP's way starts
// without the chunk cache, whose room its free-space rule counts on.
void install_package(const PackageJob& job, const fs::path& target,
                     const std::optional<fs::path>& installed_now) {
  std::optional<ContentManifest> manifest;
  const bool content_possible = content_update_possible(job.launcher, job.layout);
  const bool from_content =
      content_possible && install_from_content(job, target, installed_now, manifest);
  forget_cached_content(job.layout);
  if (from_content) return;
  check_free_space(job.layout.directory(), job.entry.size);
  if (!content_possible) manifest = content_manifest_for_record(job);
  ArchivePackage archive(job, std::move(manifest));
  install_from(archive, job, target);
}

}  // namespace

LauncherInstallation install_launcher_package(const nlohmann::json& launcher,
                                              const nlohmann::json& configuration,
                                              Network& network, const InstallationLayout& layout,
                                              const InstallLock& lock, bool create_shortcuts,
                                              const std::atomic<bool>& cancel,
                                              const PackageProgress& progress) {
  const LauncherEntry entry = read_launcher_entry(launcher);
  throw_if_cancelled(cancel);
  if (!lock) throw Failure("The installation lock is not held");

  const fs::path versions = layout.versions();
  ensure_directories(versions);
  remove_stale_staging_directories(versions);
  fs::path target = layout.version_directory(entry.version, entry.hash);
  const std::optional<nlohmann::json> record = read_record(layout);
  bool installed = false;
  if (auto recorded = recorded_installation(record, versions, configuration, entry)) {
    // Its receipt has just been checked in full, under the lock: asking
    // again of the same directory would read and hash every file again.
    target = *recorded;
    installed = true;
  }

  if (!installed && !package_receipt_matches(target, entry.version, entry.hash)) {
    if (path_exists(target)) target = layout.fresh_version_directory(entry.version, entry.hash);
    const PackageJob job{launcher, entry, network, layout, cancel, progress};
    install_package(job, target, record ? recorded_directory(*record, versions) : std::nullopt);
  }

  throw_if_cancelled(cancel);
  const fs::path executable = resolve_install_path(target, launcher_executable_name);
  const nlohmann::json record_now = {{"version", entry.version},
                                     {"executable", path_to_utf8(executable)},
                                     {"server", configuration.at("server")},
                                     {"shortcuts", create_shortcuts}};
  write_file_atomically(layout.record(), record_now.dump(2));

  if (create_shortcuts) {
    try {
      create_launcher_shortcuts(executable);
    } catch (...) {
      // The launcher is installed; only the shortcuts are missing.
      progress("installed", "Лаунчер обновлён. Ярлыки можно восстановить через Setup.", 1, 1);
    }
  }
  return LauncherInstallation{layout.directory(), executable, entry.version};
}

}  // namespace zeltar
