#include "package/launcher_installer.h"

#include <optional>
#include <system_error>

#include "base/failure.h"
#include "files/file_helpers.h"
#include "files/file_system.h"
#include "files/install_path.h"
#include "files/windows_paths.h"
#include "files/zip_extract.h"
#include "package/free_space.h"
#include "package/install_lock.h"
#include "package/installation_layout.h"
#include "package/package_receipt.h"
#include "package/launcher_entry.h"
#include "package/package_verification.h"
#include "package/shortcuts.h"
#include "package/staging_directory.h"
#include "trust/encodings.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr std::uint64_t record_size_limit = 16384;

// The version directory that installation.json points to, when it belongs to
// this server and still holds an intact package of the requested release.
std::optional<fs::path> recorded_installation(const InstallationLayout& layout,
                                              const fs::path& versions,
                                              const nlohmann::json& configuration,
                                              const LauncherEntry& entry) {
  try {
    const nlohmann::json record =
        nlohmann::json::parse(read_file(layout.record(), record_size_limit));
    if (!record.is_object()) return std::nullopt;
    const fs::path directory =
        fs::path(to_wide(record.at("executable").get<std::string>())).parent_path();
    const std::string name = path_to_utf8(directory.lexically_relative(versions).generic_wstring());
    if (record.at("server") != configuration.at("server")) return std::nullopt;
    if (record.at("version") != entry.version) return std::nullopt;
    if (resolve_install_path(versions, name) != directory) return std::nullopt;
    if (!package_receipt_matches(directory, entry.version, entry.hash)) return std::nullopt;
    return directory;
  } catch (...) {
    // A damaged or foreign record only means nothing is reused.
    return std::nullopt;
  }
}

void download_and_promote(const nlohmann::json& launcher, const LauncherEntry& entry,
                          Network& network, const InstallationLayout& layout,
                          const fs::path& target, const std::atomic<bool>& cancel,
                          const PackageProgress& progress) {
  check_free_space(layout.directory(), entry.size);
  const fs::path archive = layout.cached_package(entry.hash);

  const std::string label = "Скачиваем ZELTAR Launcher " + entry.version;
  progress("downloading", label, 0, entry.size);
  network.download(
      launcher, archive, cancel,
      [&](std::uint64_t done, std::uint64_t total) {
        progress("downloading", "Скачиваем ZELTAR Launcher " + entry.version, done, total);
      },
      std::wstring());

  throw_if_cancelled(cancel);
  progress("installing", "Проверяем и устанавливаем новую версию", 0, 0);

  StagingDirectory staging(layout.fresh_staging_directory(), layout.versions());
  // Held until it is moved into place, so that the sweep of a run in another
  // session (whose lock is another mutex) cannot take it away; let go before
  // the guard above removes it on a failure.
  HeldDirectory held(staging.path);
  extract_zip(archive, staging.path, cancel);
  verify_launcher_package(staging.path, entry.version, entry.hash);
  throw_if_cancelled(cancel);
  held.move_to(target);
  staging.commit();
}

}  // namespace

LauncherInstallation install_launcher_package(const nlohmann::json& launcher,
                                              const nlohmann::json& configuration,
                                              Network& network,
                                              const fs::path& installation_directory,
                                              bool create_shortcuts,
                                              const std::atomic<bool>& cancel,
                                              const PackageProgress& progress) {
  const LauncherEntry entry = read_launcher_entry(launcher);
  throw_if_cancelled(cancel);

  const fs::path root = weakly_canonical_path(absolute_path(installation_directory));
  InstallLock lock = acquire_install_lock(root);
  const InstallationLayout layout(root);

  const fs::path versions = layout.versions();
  ensure_directories(versions);
  remove_stale_staging_directories(versions);
  fs::path target = layout.version_directory(entry.version, entry.hash);
  bool installed = false;
  if (auto recorded = recorded_installation(layout, versions, configuration, entry)) {
    // Its receipt has just been checked in full, under the lock: asking
    // again of the same directory would read and hash every file again.
    target = *recorded;
    installed = true;
  }

  if (!installed && !package_receipt_matches(target, entry.version, entry.hash)) {
    if (path_exists(target)) target = layout.fresh_version_directory(entry.version, entry.hash);
    download_and_promote(launcher, entry, network, layout, target, cancel, progress);
  }

  throw_if_cancelled(cancel);
  const fs::path executable = resolve_install_path(target, launcher_executable_name);
  const nlohmann::json record = {{"version", entry.version},
                                 {"executable", path_to_utf8(executable)},
                                 {"server", configuration.at("server")},
                                 {"shortcuts", create_shortcuts}};
  write_file_atomically(layout.record(), record.dump(2));

  if (create_shortcuts) {
    try {
      create_launcher_shortcuts(executable);
    } catch (...) {
      // The launcher is installed; only the shortcuts are missing.
      progress("installed", "Лаунчер обновлён. Ярлыки можно восстановить через Setup.", 1, 1);
    }
  }

  release_install_lock(lock);
  return LauncherInstallation{root, executable, entry.version};
}

}  // namespace zeltar
