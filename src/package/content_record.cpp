#include "package/content_record.h"

#include "files/file_helpers.h"
#include "files/install_path.h"
#include "package/package_rules.h"
#include "trust/lower_hex.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr int record_schema = 1;
// As long as the manifest it keeps the chunks of, at most.
constexpr std::uint64_t content_record_size_limit = content_manifest_size_limit;

bool describes_exactly(const ContentManifest& manifest,
                       const std::map<std::string, WrittenTree::File>& files) {
  if (manifest.files.size() != files.size()) return false;
  for (const ManifestFile& file : manifest.files) {
    const auto found = files.find(file.name);
    if (found == files.end() || found->second.sha256 != file.sha256 ||
        found->second.stamp.size != file.size) {
      return false;
    }
  }
  return true;
}

std::vector<ManifestChunk> read_chunks(const nlohmann::json& chunks, std::uint64_t size) {
  std::vector<ManifestChunk> read;
  std::uint64_t total = 0;
  for (const nlohmann::json& chunk : chunks) {
    ManifestChunk item{chunk.at("hash").get<std::string>(), chunk.at("size").get<std::uint64_t>(),
                       0};
    if (!is_sha256_text(item.hash) || item.size == 0 || item.size > size - total) return {};
    total += item.size;
    read.push_back(std::move(item));
  }
  if (total != size) return {};
  return read;
}

}  // namespace

ContentRecord make_content_record(const std::map<std::string, WrittenTree::File>& files,
                                  const ContentManifest* manifest) {
  ContentRecord record;
  for (const auto& [name, file] : files) record[name] = {file.sha256, file.stamp, {}};
  if (manifest && describes_exactly(*manifest, files)) {
    for (const ManifestFile& file : manifest->files) record[file.name].chunks = file.chunks;
  }
  return record;
}

std::string content_record_text(const std::string& version, const std::string& archive_hash,
                                const ContentRecord& record) {
  nlohmann::json files = nlohmann::json::object();
  for (const auto& [name, file] : record) {
    nlohmann::json entry = {
        {"sha256", file.sha256}, {"size", file.stamp.size}, {"written", file.stamp.last_write}};
    if (!file.chunks.empty()) {
      nlohmann::json chunks = nlohmann::json::array();
      for (const ManifestChunk& chunk : file.chunks) {
        chunks.push_back({{"hash", chunk.hash}, {"size", chunk.size}});
      }
      entry["chunks"] = std::move(chunks);
    }
    files[name] = std::move(entry);
  }
  return nlohmann::json{{"schema", record_schema},
                        {"version", version},
                        {"hash", archive_hash},
                        {"files", std::move(files)}}
      .dump();
}

std::optional<ContentRecord> read_content_record_text(const std::string& text,
                                                      const std::string& version,
                                                      const std::string& archive_hash) noexcept {
  try {
    const nlohmann::json document = nlohmann::json::parse(text);
    if (document.at("schema") != record_schema || document.at("version") != version ||
        document.at("hash") != archive_hash) {
      return std::nullopt;
    }
    ContentRecord record;
    for (const auto& [name, entry] : document.at("files").items()) {
      RecordedFile file{
          entry.at("sha256").get<std::string>(),
          {entry.at("size").get<std::uint64_t>(), entry.at("written").get<std::uint64_t>()},
          {}};
      if (!is_sha256_text(file.sha256)) return std::nullopt;
      if (entry.contains("chunks")) file.chunks = read_chunks(entry.at("chunks"), file.stamp.size);
      record.emplace(name, std::move(file));
    }
    return record;
  } catch (...) {
    return std::nullopt;
  }
}

void write_content_record(const fs::path& package_root, const std::string& version,
                          const std::string& archive_hash, const ContentRecord& record) {
  write_file_atomically(resolve_install_path(package_root, content_record_name),
                        content_record_text(version, archive_hash, record));
}

std::optional<ContentRecord> read_content_record(const fs::path& directory,
                                                 const std::string& version,
                                                 const std::string& archive_hash) noexcept {
  try {
    const fs::path path = resolve_install_path(directory, content_record_name);
    if (file_kind(path) != FileKind::file) return std::nullopt;
    return read_content_record_text(read_file(path, content_record_size_limit), version,
                                    archive_hash);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace zeltar
