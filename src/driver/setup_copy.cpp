#include "driver/setup_copy.h"

#include <cstdint>
#include <string>

#include "base/failure.h"
#include "driver/windows_signature.h"
#include "files/file_system.h"
#include "files/install_path.h"
#include "network/download_specification.h"
#include "shell/progress.h"
#include "trust/encodings.h"
#include "trust/hash.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr char download_label[] = "Обновляем ZELTAR Setup.exe";
constexpr char cached_file_suffix[] = "-ZELTAR Setup.exe";

void copy_running_setup(const SetupCopyPlaces& places) {
  if (!path_exists(places.beside)) return;
  if (path_exists(places.installed) && same_file(places.beside, places.installed)) return;
  // The installed copy may be running (its window left open).
  replace_file_in_use(places.beside, places.installed);
}

bool is_named_file(const fs::path& file, const DownloadSpecification& named) {
  return file_kind(file) == FileKind::file && size_of_file(file) == named.size &&
         file_digest(file, named.algorithm) == named.hash;
}

void forget_file(const fs::path& file) noexcept {
  try {
    remove_file(file);
  } catch (const std::exception&) {
  }
}

// Setups downloaded, whole or in part, for other files than the one the
// document names now: no later run resumes or installs them.
void forget_other_setup_downloads(const fs::path& cache, const std::string& named_hash) noexcept {
  try {
    if (file_kind(cache) != FileKind::directory) return;
    const std::wstring suffix = to_wide(cached_file_suffix);
    const std::wstring partial = to_wide(partial_download_suffix);
    const std::wstring kept = to_wide(named_hash) + suffix;
    for (const TreeItem& item : list_directory(cache)) {
      std::wstring name = item.path.native();
      if (name.ends_with(partial)) name.resize(name.size() - partial.size());
      if (!item.directory && name.ends_with(suffix) && name != kept) {
        forget_file(cache / item.path);
      }
    }
  } catch (const std::exception&) {
    // Left for a later run.
  }
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  return file_kind(a) == FileKind::file && file_kind(b) == FileKind::file &&
         size_of_file(a) == size_of_file(b) && file_digest(a, "sha256") == file_digest(b, "sha256");
}

// Only a publisher's signature can vouch for a program downloaded here, and
// only the running setup's own signer may vouch for its successor.
void require_successor_signature(const fs::path& file, const WindowsSignature& own) {
  const WindowsSignature theirs = verify_windows_signature(file);
  if (theirs.status != 0) throw Failure("The new setup has no valid Windows signature");
  if (theirs.signer_subject != own.signer_subject) {
    throw Failure("The new setup is signed by another publisher");
  }
}

// Whether a copy that a stopped swap left is whole and one this run would
// install itself: the setup beside the running one, byte for byte, or the
// file the document names (its size and digest) passing the checks a
// downloaded one must pass. Nothing else can show that it is whole.
bool is_setup_to_restore(const fs::path& copy, const nlohmann::json& payload,
                         const SetupCopyPlaces& places) {
  try {
    if (same_bytes(copy, places.beside)) return true;
    if (!payload.contains("setup")) return false;
    if (!is_named_file(copy, read_download_specification(payload.at("setup")))) return false;
    const WindowsSignature own = verify_windows_signature(places.running);
    if (own.status != 0) return false;
    require_successor_signature(copy, own);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void restore_setup_copy_before_document(const SetupCopyPlaces& places) {
  restore_interrupted_replacement(places.installed, [&](const fs::path& copy) {
    try {
      return same_bytes(copy, places.beside);
    } catch (const std::exception&) {
      return false;
    }
  });
}

void restore_setup_copy(const nlohmann::json& payload, const SetupCopyPlaces& places) {
  restore_interrupted_replacement(places.installed, [&](const fs::path& copy) {
    return is_setup_to_restore(copy, payload, places);
  });
  remove_replacement_leftovers(places.installed);
}

void update_setup_copy(const nlohmann::json& payload, Network& network,
                       const SetupCopyPlaces& places, const std::atomic<bool>& cancel) {
  restore_setup_copy(payload, places);
  if (!payload.contains("setup")) {
    forget_other_setup_downloads(places.cache, std::string());
    return copy_running_setup(places);
  }
  const nlohmann::json& entry = payload.at("setup");
  const DownloadSpecification named = read_download_specification(entry);
  forget_other_setup_downloads(places.cache, named.hash);
  if (is_named_file(places.beside, named)) return copy_running_setup(places);
  if (is_named_file(places.installed, named)) return;

  const WindowsSignature own = verify_windows_signature(places.running);
  if (own.status != 0) return copy_running_setup(places);

  const fs::path downloaded = resolve_install_path(places.cache, named.hash + cached_file_suffix);
  network.download(
      entry, downloaded, cancel,
      [](std::uint64_t done, std::uint64_t total) { report_progress(download_label, done, total); },
      std::wstring());
  try {
    require_successor_signature(downloaded, own);
  } catch (...) {
    // Refused now, refused on every later run: not worth its room.
    forget_file(downloaded);
    throw;
  }
  throw_if_cancelled(cancel);
  replace_file_in_use(downloaded, places.installed);
  // The installed copy is now that file; keeping it in the cache only costs room.
  forget_file(downloaded);
}

}  // namespace zeltar
