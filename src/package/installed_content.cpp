#include "package/installed_content.h"

#include <windows.h>

#include <algorithm>
#include <map>

#include "base/failure.h"
#include "files/content_chunker.h"
#include "files/file_helpers.h"
#include "files/file_system.h"
#include "files/install_path.h"
#include "package/package_rules.h"
#include "trust/encodings.h"
#include "trust/hash.h"
#include "trust/lower_hex.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

// The receipt's list of files, or nothing when it does not read as a receipt.
std::optional<nlohmann::json> receipt_files(const fs::path& directory) {
  try {
    const nlohmann::json receipt = nlohmann::json::parse(read_file(
        InstallPathGate(directory).resolve(package_receipt_name), package_receipt_size_limit));
    const nlohmann::json& files = receipt.at("files");
    if (!receipt.at("version").is_string() || !receipt.at("hash").is_string() ||
        !files.is_object()) {
      return std::nullopt;
    }
    return files;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<fs::path> version_directories(const InstallationLayout& layout,
                                          const std::optional<fs::path>& first) {
  const fs::path versions = layout.versions();
  std::vector<fs::path> found;
  if (file_kind(versions) != FileKind::directory) return found;
  for (const TreeItem& item : list_directory(versions)) {
    if (!item.directory || item.reparse_point || is_staging_directory_name(item.path)) continue;
    found.push_back(versions / item.path);
  }
  if (first) {
    std::stable_partition(found.begin(), found.end(),
                          [&](const fs::path& directory) { return directory == *first; });
  }
  return found;
}

// A verified chunk is kept under its SHA-256 alone.
bool is_cached_chunk_name(const fs::path& name) {
  return is_content_addressed_name(path_to_utf8(name), "");
}

// Reads one open file from its start into the chunker; stops early when
// `wanted` runs empty.
class ChunkFinder {
 public:
  ChunkFinder(LocalContent& local, std::set<std::string>& wanted, const std::atomic<bool>& cancel)
      : local_(local), wanted_(wanted), cancel_(cancel), sha256_("sha256", 0) {}

  void find_in(HANDLE file, std::size_t index) {
    std::uint64_t offset = 0;
    cut_chunks(
        [&](unsigned char* buffer, std::size_t capacity) -> std::size_t {
          throw_if_cancelled(cancel_);
          if (wanted_.empty()) return 0;
          DWORD read = 0;
          const auto asked = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 20));
          if (!::ReadFile(file, buffer, asked, &read, nullptr)) {
            throw Failure("Cannot read complete file");
          }
          return read;
        },
        [&](const unsigned char* data, std::size_t size) {
          Hash hash(sha256_);
          hash.feed(data, size);
          const Bytes digest = hash.finish();
          const std::string text = lower_hex(digest.data(), digest.size());
          local_.chunks.emplace(text, LocalRegion{index, offset});
          wanted_.erase(text);
          offset += size;
        });
  }

 private:
  LocalContent& local_;
  std::set<std::string>& wanted_;
  const std::atomic<bool>& cancel_;
  HashAlgorithm sha256_;
};

}  // namespace

bool holds_installed_version(const InstallationLayout& layout) {
  for (const fs::path& directory : version_directories(layout, std::nullopt)) {
    if (receipt_files(directory)) return true;
  }
  return false;
}

InstalledContent find_installed_content(const InstallationLayout& layout,
                                        const std::optional<fs::path>& first) {
  InstalledContent content;
  for (const fs::path& directory : version_directories(layout, first)) {
    const std::optional<nlohmann::json> files = receipt_files(directory);
    if (!files) continue;
    for (const auto& [name, digest] : files->items()) {
      if (!digest.is_string() || !is_sha256_text(digest.get<std::string>())) continue;
      if (content.local.files.emplace(digest.get<std::string>(), content.files.size()).second) {
        content.files.push_back({directory, name, digest.get<std::string>()});
      }
    }
  }
  const fs::path cache = layout.chunk_cache();
  if (file_kind(cache) == FileKind::directory) {
    for (const TreeItem& item : list_directory(cache)) {
      if (!item.directory && is_cached_chunk_name(item.path)) {
        content.local.cached.insert(item.path.string());
      }
    }
  }
  return content;
}

void find_local_chunks(InstalledContent& content, const std::set<std::string>& skip,
                       std::set<std::string> wanted, const std::atomic<bool>& cancel) {
  std::vector<std::size_t> files;
  for (std::size_t index = 0; index < content.files.size(); ++index) {
    if (!skip.contains(content.files[index].sha256)) files.push_back(index);
  }
  find_chunks_in(content, files, std::move(wanted), cancel);
}

void find_chunks_in(InstalledContent& content, const std::vector<std::size_t>& files,
                    std::set<std::string> wanted, const std::atomic<bool>& cancel) {
  ChunkFinder finder(content.local, wanted, cancel);
  std::map<fs::path, InstallPathGate> gates;
  for (const std::size_t index : files) {
    if (wanted.empty()) break;
    const InstalledFile& file = content.files.at(index);
    try {
      auto gate = gates.find(file.directory);
      if (gate == gates.end()) gate = gates.emplace(file.directory, file.directory).first;
      const OpenedFile opened = gate->second.open_file(file.name);
      finder.find_in(opened.handle.get(), index);
    } catch (const Failure& failure) {
      if (failure.code == cancelled_code) throw;
      // Unreadable or gone: one source less, nothing worse.
    } catch (const std::exception&) {
    }
  }
}

}  // namespace zeltar
