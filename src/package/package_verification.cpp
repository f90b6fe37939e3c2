#include "package/package_verification.h"

#include <windows.h>

#include <functional>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/failure.h"
#include "files/file_helpers.h"
#include "files/file_system.h"
#include "files/install_path.h"
#include "files/windows_names.h"
#include "files/windows_paths.h"
#include "package/installation_layout.h"
#include "package/package_receipt.h"
#include "package/package_rules.h"
#include "trust/encodings.h"
#include "trust/hash.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

void check_required_files(const fs::path& root) {
  for (const char* name : files_required_to_install) {
    if (file_kind(resolve_install_path(root, name)) != FileKind::file) {
      throw Failure("Launcher package is incomplete");
    }
  }
}

void check_manifest_file(const fs::path& root, const std::string& version) {
  check_release_manifest(
      read_file(resolve_install_path(root, release_manifest_name), release_manifest_size_limit),
      version);
}

// Windows marks every link as a reparse point. Wine does so only for links to
// directories, so a link is also known by resolving to another name than the
// one it was reached by. The tree comes parents first and every link is
// refused, so a directory's own resolved form is known before its contents
// come: it is remembered instead of asked of the file system for each entry.
class LinkTest {
 public:
  LinkTest(const fs::path& root, const fs::path& resolved_root) {
    resolved_directories_.emplace(root, resolved_root);
  }

  // Windows' own mark comes first, so nothing a marked link leads to is opened.
  static void refuse_marked(unsigned long attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) refuse();
  }

  // Throws unless `resolved`, what `path` reached, is that very name.
  void refuse_unless_reached_by_name(const fs::path& path, const fs::path& resolved) const {
    const fs::path reached_by = resolved_directory(path.parent_path()) / path.filename();
    if (!same_windows_path_everywhere(resolved.native(), reached_by.native())) {
      refuse();
    }
  }

  // The item's resolved form; throws when the item is a link.
  fs::path resolve_or_refuse(const fs::path& path, unsigned long attributes) const {
    refuse_marked(attributes);
    fs::path resolved = weakly_canonical_path(path);
    refuse_unless_reached_by_name(path, resolved);
    return resolved;
  }

  void remember_directory(const fs::path& path, fs::path resolved) {
    resolved_directories_.emplace(path, std::move(resolved));
  }

 private:
  [[noreturn]] static void refuse() { throw Failure("Launcher package contains a link"); }

  fs::path resolved_directory(const fs::path& path) const {
    const auto known = resolved_directories_.find(path);
    return known != resolved_directories_.end() ? known->second : weakly_canonical_path(path);
  }

  std::map<fs::path, fs::path> resolved_directories_;
};

// The digest of a file of the tree, given its name as found, its path and
// the file, open for reading.
using DigestOf =
    std::function<std::string(const std::string& relative, const fs::path& path, HANDLE file)>;

nlohmann::json digest_package_files(const fs::path& root, const DigestOf& digest_of) {
  nlohmann::json digests = nlohmann::json::object();
  const InstallPathGate gate(root);
  LinkTest links(root, gate.directory());
  for (const TreeItem& item : list_tree(root)) {
    const fs::path path = root / item.path;
    const std::string relative = path_to_utf8(item.path.generic_wstring());
    check_package_entry_name(relative);
    if (item.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      links.remember_directory(path, links.resolve_or_refuse(path, item.attributes));
      continue;
    }
    // One open serves the link test, the gate and the digest.
    links.refuse_marked(item.attributes);
    OpenedFile file = open_file_for_reading(path);
    links.refuse_unless_reached_by_name(path, file.final_path);
    gate.admit_resolved(relative, std::move(file.final_path));
    digests[relative] = digest_of(relative, path, file.handle.get());
  }
  return digests;
}

// The release's own checks, then the tree's, and its digests.
nlohmann::json checked_digests(const fs::path& package_root, const std::string& version,
                               const DigestOf& digest_of) {
  check_required_files(package_root);
  check_manifest_file(package_root, version);
  return digest_package_files(package_root, digest_of);
}

void record_receipt(const fs::path& package_root, const std::string& version,
                    const std::string& archive_hash, const nlohmann::json& digests) {
  // Windows found the required files whatever their case; the receipt, read
  // on every later run, must name them exactly.
  if (missing_required_file([&](const std::string& name) { return digests.contains(name); })) {
    throw Failure("Launcher package is incomplete");
  }
  write_package_receipt(package_root, version, archive_hash, digests);
  // A package whose receipt is not recognised would be unpacked again on
  // every run.
  if (!package_receipt_records(package_root, version, archive_hash, digests)) {
    throw Failure("Launcher package is incomplete");
  }
}

}  // namespace

void verify_launcher_package(const fs::path& package_root, const std::string& version,
                             const std::string& archive_hash, WrittenTree written) {
  const nlohmann::json digests =
      checked_digests(package_root, version,
                      [&](const std::string& relative, const fs::path& path, HANDLE) {
                        return written.confirm(relative, path);
                      });
  written.check_all_confirmed();
  record_receipt(package_root, version, archive_hash, digests);
}

void verify_launcher_package(const fs::path& package_root, const std::string& version,
                             const std::string& archive_hash) {
  FileHasher hasher("sha256");
  const nlohmann::json digests = checked_digests(
      package_root, version,
      [&](const std::string&, const fs::path&, HANDLE file) {
        return hasher.digest_open_file(file);
      });
  record_receipt(package_root, version, archive_hash, digests);
}

}  // namespace zeltar
