#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "files/written_tree.h"
#include "network/network.h"
#include "package/content_manifest.h"
#include "package/installation_layout.h"
#include "package/launcher_entry.h"

namespace zeltar {

using PackageProgress = std::function<void(const std::string& stage, const std::string& label,
                                           std::size_t done, std::size_t total)>;

inline std::string downloading_label(const std::string& version) {
  return "Скачиваем ZELTAR Launcher " + version;
}
inline constexpr char installing_label[] = "Проверяем и устанавливаем новую версию";

// What every way of bringing a package in works with: the signed entry, the
// network, the installation (whose lock the caller holds), the cancellation
// flag and the installer's progress.
struct PackageJob {
  const nlohmann::json& launcher;
  const LauncherEntry& entry;
  Network& network;
  const InstallationLayout& layout;
  const std::atomic<bool>& cancel;
  const PackageProgress& progress;
};

// One way for a package's files to reach the staging directory. The
// installer calls fetch, announces the installing stage and calls fill with
// a fresh staging directory; the verification, receipt and promotion that
// follow are the same whichever source filled it.
class PackageSource {
 public:
  virtual ~PackageSource() = default;

  // Brings onto the disk what fill needs, reporting the download as the
  // "downloading" stage.
  virtual void fetch() = 0;

  // Writes every file and folder of the package below `staging`, which
  // exists and is empty. Returns the files written, with the digests of the
  // bytes as they were written: verification takes them from there.
  virtual WrittenTree fill(const std::filesystem::path& staging) = 0;

  // The release's content manifest, when this run has read it: the chunk
  // lists the installed version keeps in its content record, when the
  // files are the ones it describes.
  virtual const ContentManifest* content_manifest() const { return nullptr; }
};

}  // namespace zeltar
