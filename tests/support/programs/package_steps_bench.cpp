// Where a package installation's time goes, step by step and per call, for
// the package benchmark:
//   package_steps_bench.exe <archive> <work directory> <version> <archive hash>
// Extracts the archive into a fresh staging directory below the work
// directory (digests taken as the files are written), verifies it from what
// was written, runs the receipt check, and then times the calls these steps
// make once per file, over every file the receipt lists. Prints one line per
// step: "<step> calls <n> ms <total> us_per_call <average>".
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/win32_handles.h"
#include "files/file_helpers.h"
#include "files/file_system.h"
#include "files/hashing_file_writer.h"
#include "files/install_path.h"
#include "files/windows_paths.h"
#include "files/written_tree.h"
#include "files/zip_extract.h"
#include "package/package_receipt.h"
#include "package/package_verification.h"
#include "trust/encodings.h"
#include "trust/hash.h"
#include "step_timing.h"

namespace fs = std::filesystem;

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments || count != 5) {
    std::puts("usage: package_steps_bench <archive> <work directory> <version> <archive hash>");
    return 2;
  }
  const fs::path archive = arguments[1];
  const fs::path work = arguments[2];
  const std::string version = zeltar::to_utf8(arguments[3]);
  const std::string hash = zeltar::to_utf8(arguments[4]);
  const std::atomic<bool> cancel{false};
  try {
    fs::create_directories(work);
    const fs::path stage = zeltar::resolve_install_path(work, ".staging-" + zeltar::to_hex(zeltar::random_bytes(12)));
    zeltar::WrittenTree written;
    time_step("extract_zip", 1, [&] { written = zeltar::extract_zip(archive, stage, cancel); });
    time_step("verify_launcher_package", 1,
              [&] { zeltar::verify_launcher_package(stage, version, hash, std::move(written)); });
    bool matched = false;
    time_step("package_receipt_matches", 1,
              [&] { matched = zeltar::package_receipt_matches(stage, version, hash); });
    if (!matched) throw std::runtime_error("the receipt check failed on a fresh package");

    const nlohmann::json receipt = nlohmann::json::parse(
        zeltar::read_file(stage / "package-receipt.json", 1 << 20));
    std::vector<std::string> names;
    for (const auto& [name, digest] : receipt.at("files").items()) names.push_back(name);
    std::vector<fs::path> paths;
    for (const std::string& name : names) paths.push_back(stage / zeltar::to_wide(name));
    const std::size_t n = names.size();

    // The calls the steps make once per file now, then the floor's own
    // calls as yardsticks.
    const zeltar::InstallPathGate gate(stage);
    time_step("InstallPathGate::resolve", n, [&] {
      for (const std::string& name : names) gate.resolve(name);
    });
    time_step("TreeWriterGate::resolve (new)", n, [&] {
      zeltar::TreeWriterGate writer(stage);
      for (const std::string& name : names) writer.resolve(name + ".new");
    });
    time_step("weakly_canonical_path", n, [&] {
      for (const fs::path& path : paths) zeltar::weakly_canonical_path(path);
    });
    time_step("open_file_for_reading", n, [&] {
      for (const fs::path& path : paths) zeltar::open_file_for_reading(path);
    });
    zeltar::FileHasher hasher("sha256");
    time_step("gate open_file + digest", n, [&] {
      for (const std::string& name : names) {
        hasher.digest_open_file(gate.open_file(name).handle.get());
      }
    });
    time_step("open_file_for_reading+stamp", n, [&] {
      for (const fs::path& path : paths) {
        zeltar::open_file_for_reading(path);
        zeltar::stamp_at(path);
      }
    });
    const auto open_for_writing = [](const fs::path& path) {
      return zeltar::unique_file(CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    time_step("floor: CreateFileW write", n, [&] {
      for (const fs::path& path : paths) open_for_writing(path);
    });
    time_step("CreateFileW write + pin", n, [&] {
      for (const fs::path& path : paths) zeltar::stamp_closing_writer(open_for_writing(path).get());
    });
    time_step("list_tree", n, [&] { zeltar::list_tree(stage); });
    // An unchanged file of an update: the system's copy, whose bytes would
    // still have to be read for their digest, against one pass that reads,
    // writes and hashes.
    const auto copies = [&](const char* kind) {
      const fs::path to = stage.parent_path() / (std::string("copies-") + kind);
      fs::create_directories(to);
      std::vector<fs::path> targets;
      for (std::size_t i = 0; i < n; ++i) targets.push_back(to / std::to_string(i));
      return targets;
    };
    const std::vector<fs::path> system_copies = copies("system");
    time_step("CopyFileW", n, [&] {
      for (std::size_t i = 0; i < n; ++i) CopyFileW(paths[i].c_str(), system_copies[i].c_str(), TRUE);
    });
    time_step("digest of the copies", n, [&] {
      for (const fs::path& path : system_copies) hasher.digest(path);
    });
    const std::vector<fs::path> own_copies = copies("one-pass");
    const zeltar::HashAlgorithm sha256("sha256", 0);
    std::vector<unsigned char> buffer(1 << 20);
    time_step("read + write + hash", n, [&] {
      for (std::size_t i = 0; i < n; ++i) {
        zeltar::unique_file source = zeltar::open_for_reading(paths[i]);
        zeltar::HashingFileWriter writer(own_copies[i], CREATE_NEW, sha256);
        DWORD read = 0;
        while (ReadFile(source.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read,
                        nullptr) && read > 0) {
          writer.write(buffer.data(), read);
        }
        writer.finish();
      }
    });
    time_step("floor: CreateFileW + Close", n, [&] {
      for (const fs::path& path : paths) {
        zeltar::unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
      }
    });
    time_step("floor: GetFileAttributesW", n, [&] {
      for (const fs::path& path : paths) GetFileAttributesW(path.c_str());
    });
    return 0;
  } catch (const std::exception& failure) {
    std::printf("failure: %s\n", failure.what());
    return 1;
  }
}
