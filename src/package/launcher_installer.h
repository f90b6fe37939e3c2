#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "network/network.h"
#include "package/install_lock.h"
#include "package/installation_layout.h"
#include "package/package_source.h"

namespace zeltar {

struct LauncherInstallation {
  std::filesystem::path directory;
  std::filesystem::path executable;
  std::string version;
};

// Installs the launcher the signed entry names into the installation that
// `layout` describes and whose lock the caller holds (`lock` is the proof;
// it stays held). An intact installed version is reused; otherwise the
// package is built from its content manifest when the entry names one and
// an earlier version is installed, and from the package ZIP when it does
// not, or when anything on that way fails (once, within the same run).
LauncherInstallation install_launcher_package(const nlohmann::json& launcher,
                                              const nlohmann::json& configuration,
                                              Network& network, const InstallationLayout& layout,
                                              const InstallLock& lock, bool create_shortcuts,
                                              const std::atomic<bool>& cancel,
                                              const PackageProgress& progress);

}  // namespace zeltar
