#include "package/installed_content.h"

#include <windows.h>

#include <algorithm>
#include <map>

#include "base/failure.h"
#include "files/content_chunker.h"
#include "files/file_helpers.h"
#include "files/file_system.h"
#include "files/install_path.h"
#include "files/install_path_rules.h"
#include "package/content_record.h"
#include "package/package_rules.h"
#include "trust/encodings.h"
#include "trust/hash.h"
#include "trust/lower_hex.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

// What a receipt says, when it reads as one.
struct Receipt {
  std::string version;
  std::string hash;
  nlohmann::json files;
};

std::optional<Receipt> read_receipt(const fs::path& directory) {
  try {
    nlohmann::json receipt = nlohmann::json::parse(read_file(
        InstallPathGate(directory).resolve(package_receipt_name), package_receipt_size_limit));
    nlohmann::json& files = receipt.at("files");
    if (!receipt.at("version").is_string() || !receipt.at("hash").is_string() ||
        !files.is_object()) {
      return std::nullopt;
    }
    return Receipt{receipt.at("version").get<std::string>(), receipt.at("hash").get<std::string>(),
                   std::move(files)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Whether the file `name` of `directory` still has the stamp it was written
// with. Only the file's metadata is asked, of the name as it stands: what
// it reaches passes the gate when the file is opened to be used.
bool still_as_written(const fs::path& directory, const std::string& name,
                      const FileStamp& written) {
  try {
    check_install_path_name(name);
    return stamp_at(directory / fs::path(to_wide(name))) == written;
  } catch (const std::exception&) {
    return false;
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
    if (read_receipt(directory)) return true;
  }
  return false;
}

InstalledContent find_installed_content(const InstallationLayout& layout,
                                        const std::optional<fs::path>& first) {
  InstalledContent content;
  // The chunks recorded for each file kept, by its index.
  std::map<std::size_t, std::vector<ManifestChunk>> recorded_chunks;
  for (const fs::path& directory : version_directories(layout, first)) {
    const std::optional<Receipt> receipt = read_receipt(directory);
    if (!receipt) continue;
    const std::optional<ContentRecord> record =
        read_content_record(directory, receipt->version, receipt->hash);
    for (const auto& [name, digest] : receipt->files.items()) {
      if (!digest.is_string() || !is_sha256_text(digest.get<std::string>())) continue;
      InstalledFile file{directory, name, digest.get<std::string>()};
      const RecordedFile* recorded = nullptr;
      if (record) {
        const auto found = record->find(name);
        if (found != record->end() && found->second.sha256 == file.sha256) {
          recorded = &found->second;
        }
      }
      if (recorded && still_as_written(directory, name, recorded->stamp)) {
        file.unchanged = recorded->stamp;
      }
      const auto [kept, added] = content.local.files.emplace(file.sha256, content.files.size());
      if (added) {
        content.files.push_back(std::move(file));
      } else if (file.unchanged && !content.files[kept->second].unchanged) {
        // The same bytes, known without reading them.
        content.files[kept->second] = std::move(file);
      } else {
        continue;
      }
      if (content.files[kept->second].unchanged) {
        content.local.unchanged.insert(kept->second);
        recorded_chunks[kept->second] = recorded->chunks;
      } else {
        recorded_chunks.erase(kept->second);
      }
    }
  }
  for (const auto& [index, chunks] : recorded_chunks) {
    if (chunks.empty()) continue;
    std::uint64_t offset = 0;
    for (const ManifestChunk& chunk : chunks) {
      content.local.chunks.emplace(chunk.hash, LocalRegion{index, offset});
      offset += chunk.size;
    }
    content.files[index].chunks_recorded = true;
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
    const InstalledFile& file = content.files[index];
    if (!skip.contains(file.sha256) && !file.chunks_recorded) files.push_back(index);
  }
  find_chunks_in(content, files, std::move(wanted), cancel);
}

void find_chunks_in(InstalledContent& content, const std::vector<std::size_t>& files,
                    std::set<std::string> wanted, const std::atomic<bool>& cancel) {
  std::erase_if(wanted,
                [&](const std::string& hash) { return content.local.chunks.contains(hash); });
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
