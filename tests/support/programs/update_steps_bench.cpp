// Where an update's own time goes, step by step and per call, for the
// content update benchmark:
//   update_steps_bench.exe <installation directory>
// The installation holds one version with its content record (made by a
// first installation). Its release is built again from content as an update
// would build a release that changed nothing: the installed files found and
// planned from the record, every file linked into a fresh staging directory,
// the tree verified and its receipt and record written. Then the calls these
// steps make once per file are timed over every file. Prints one line per
// step: "<step> calls <n> ms <total> us_per_call <average>". Leaves the
// installation as it found it.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/win32_handles.h"
#include "files/content_assembly.h"
#include "files/file_helpers.h"
#include "files/file_system.h"
#include "files/install_path.h"
#include "files/windows_paths.h"
#include "files/written_tree.h"
#include "package/content_plan.h"
#include "package/content_record.h"
#include "package/content_sources.h"
#include "package/installation_layout.h"
#include "package/installed_content.h"
#include "package/package_verification.h"
#include "trust/encodings.h"
#include "step_timing.h"

namespace fs = std::filesystem;

namespace {

fs::path the_one_version(const zeltar::InstallationLayout& layout) {
  for (const zeltar::TreeItem& item : zeltar::list_directory(layout.versions())) {
    if (item.directory && !zeltar::is_staging_directory_name(item.path)) {
      return layout.versions() / item.path;
    }
  }
  throw std::runtime_error("no installed version");
}

// The release the installed version was made from, as its record describes it.
zeltar::ContentManifest manifest_of(const zeltar::ContentRecord& record) {
  zeltar::ContentManifest manifest;
  std::set<std::string> directories;
  for (const auto& [name, file] : record) {
    if (file.chunks.empty() && file.stamp.size > 0) {
      throw std::runtime_error("the record keeps no chunks of " + name);
    }
    manifest.files.push_back({name, file.stamp.size, file.sha256, file.chunks});
    for (fs::path folder = fs::path(name).parent_path(); !folder.empty();
         folder = folder.parent_path()) {
      directories.insert(folder.generic_string());
    }
  }
  manifest.directories.assign(directories.begin(), directories.end());
  return manifest;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments || count != 2) {
    std::puts("usage: update_steps_bench <installation directory>");
    return 2;
  }
  const std::atomic<bool> cancel{false};
  try {
    const zeltar::InstallationLayout layout(zeltar::weakly_canonical_path(arguments[1]));
    const fs::path installed = the_one_version(layout);
    const nlohmann::json receipt = nlohmann::json::parse(
        zeltar::read_file(zeltar::package_receipt_path(installed), 1 << 24));
    const std::string version = receipt.at("version").get<std::string>();
    const std::string hash = receipt.at("hash").get<std::string>();
    const std::optional<zeltar::ContentRecord> record =
        zeltar::read_content_record(installed, version, hash);
    if (!record) throw std::runtime_error("the installed version keeps no content record");
    const zeltar::ContentManifest manifest = manifest_of(*record);
    const std::size_t n = manifest.files.size();

    // The update's own steps, as the content way runs them.
    zeltar::InstalledContent content;
    time_step("find_installed_content", n,
              [&] { content = zeltar::find_installed_content(layout, installed); });
    zeltar::ContentPlan plan;
    time_step("plan_content", n, [&] { plan = zeltar::plan_content(manifest, content.local); });
    std::size_t links = 0;
    for (const zeltar::PlannedFile& file : plan.files) links += file.link ? 1 : 0;
    if (links != n) throw std::runtime_error("not every file is planned as a link");

    const fs::path staging = layout.fresh_staging_directory();
    zeltar::WrittenTree written;
    time_step("assembly: link every file", n, [&] {
      std::vector<zeltar::AssembledFile> files;
      for (const zeltar::PlannedFile& file : plan.files) {
        files.push_back({file.name, file.size, file.sha256});
      }
      zeltar::TreeAssembly assembly(staging, plan.directories, std::move(files), cancel);
      zeltar::ContentSources sources(content.files, layout.chunk_cache());
      for (std::size_t index = 0; index < plan.files.size(); ++index) {
        if (!sources.link(plan.files[index], index, assembly)) {
          throw std::runtime_error("a link was refused: " + plan.files[index].name);
        }
      }
      written = assembly.finish();
    });
    std::map<std::string, zeltar::WrittenTree::File> verified;
    time_step("verify_launcher_package", n, [&] {
      verified = zeltar::verify_launcher_package(staging, version, hash, std::move(written));
    });
    time_step("write_content_record", n, [&] {
      zeltar::write_content_record(staging, version, hash,
                                   zeltar::make_content_record(verified, &manifest));
    });

    // The calls those steps make once per file, and yardsticks.
    std::vector<std::string> names;
    for (const zeltar::ManifestFile& file : manifest.files) names.push_back(file.name);
    std::vector<fs::path> sources, targets;
    for (const std::string& name : names) {
      sources.push_back(installed / zeltar::to_wide(name));
      targets.push_back(staging / zeltar::to_wide(name));
    }
    const zeltar::InstallPathGate gate(installed);
    time_step("stamp_at", n, [&] {
      for (const fs::path& path : sources) zeltar::stamp_at(path);
    });
    time_step("gate open_file (to link)", n, [&] {
      for (const std::string& name : names) {
        gate.open_file(name, zeltar::Opening::read_and_link);
      }
    });
    time_step("open_file_for_reading", n, [&] {
      for (const fs::path& path : targets) zeltar::open_file_for_reading(path);
    });
    time_step("open_for_reading", n, [&] {
      for (const fs::path& path : targets) zeltar::open_for_reading(path);
    });
    {
      std::vector<zeltar::unique_file> open;
      for (const fs::path& path : sources) open.push_back(zeltar::open_for_reading(path));
      time_step("final_path_by_handle", n, [&] {
        for (const auto& file : open) zeltar::final_path_by_handle(file.get());
      });
      time_step("stamp_of_open_file", n, [&] {
        for (const auto& file : open) zeltar::stamp_of_open_file(file.get());
      });
      time_step("FileBasicInfo", n, [&] {
        for (const auto& file : open) {
          FILE_BASIC_INFO basic{};
          GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic);
        }
      });
    }
    const fs::path more = layout.fresh_staging_directory();
    zeltar::ensure_directories(more);
    time_step("CreateHardLinkW", n, [&] {
      for (std::size_t i = 0; i < n; ++i) {
        CreateHardLinkW((more / std::to_wstring(i)).c_str(), sources[i].c_str(), nullptr);
      }
    });
    const fs::path by_handle = layout.fresh_staging_directory();
    zeltar::ensure_directories(by_handle);
    {
      std::vector<zeltar::unique_file> open;
      for (const fs::path& path : sources) {
        open.push_back(zeltar::open_for_reading(path, zeltar::Opening::read_and_link));
      }
      std::size_t made = 0;
      time_step("link to the open file", n, [&] {
        for (std::size_t i = 0; i < n; ++i) {
          made += zeltar::make_hard_link_to_open_file(by_handle / std::to_wstring(i),
                                                      open[i].get());
        }
      });
      if (made != n) std::printf("  only %zu links made, last error %lu\n", made, GetLastError());
    }
    zeltar::remove_tree(by_handle);
    time_step("list_tree", n, [&] { zeltar::list_tree(staging); });
    time_step("weakly_canonical_path", n, [&] {
      for (const fs::path& path : targets) zeltar::weakly_canonical_path(path);
    });
    time_step("floor: GetFileAttributesW", n, [&] {
      for (const fs::path& path : targets) GetFileAttributesW(path.c_str());
    });
    zeltar::remove_tree(more);
    zeltar::remove_tree(staging);
    return 0;
  } catch (const std::exception& failure) {
    std::printf("failure: %s\n", failure.what());
    return 1;
  }
}
