#include "package/content_manifest.h"

#include <set>
#include <string_view>

#include "base/failure.h"
#include "files/archive_entry_rules.h"
#include "files/chunk_inflate.h"
#include "files/install_path_rules.h"
#include "files/windows_names.h"
#include "network/distribution_site.h"
#include "trust/lower_hex.h"

namespace zeltar {
namespace {

[[noreturn]] void refuse(const char* problem) { throw Failure(problem); }

std::uint64_t read_count(const nlohmann::json& value) {
  if (!value.is_number_unsigned()) refuse("Invalid content manifest size");
  return value.get<std::uint64_t>();
}

std::string read_digest(const nlohmann::json& value) {
  std::string digest = value.get<std::string>();
  if (!is_sha256_text(digest)) refuse("Invalid content manifest digest");
  return digest;
}

std::string read_name(const nlohmann::json& value) {
  std::string name = value.get<std::string>();
  check_install_path_name(name);
  if (name.find('\\') != std::string::npos || name.find("//") != std::string::npos) {
    refuse("Invalid content manifest name");
  }
  return name;
}

void add_parents(const std::string& key, std::set<std::string>& directories) {
  for (const std::string_view parent : parent_folders(key)) directories.emplace(parent);
}

ManifestFile read_file_entry(const nlohmann::json& entry) {
  if (!entry.is_object()) refuse("Invalid content manifest");
  ManifestFile file;
  file.name = read_name(entry.at("name"));
  file.size = read_count(entry.at("size"));
  file.sha256 = read_digest(entry.at("sha256"));
  const nlohmann::json& chunks = entry.at("chunks");
  if (!chunks.is_array()) refuse("Invalid content manifest");
  // The chunker's bounds: nothing smaller than the minimum but a file's last
  // chunk, so no file can be split into a flood of tiny downloads.
  if (chunks.size() > file.size / chunk_minimum + 1) refuse("Invalid content manifest chunk");
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const nlohmann::json& item = chunks[i];
    if (!item.is_object()) refuse("Invalid content manifest");
    ManifestChunk chunk;
    chunk.hash = read_digest(item.at("hash"));
    chunk.size = read_count(item.at("size"));
    chunk.stored = read_count(item.at("stored"));
    const bool last = i + 1 == chunks.size();
    if (chunk.size == 0 || chunk.size > chunk_maximum || (!last && chunk.size < chunk_minimum) ||
        chunk.stored == 0 || chunk.stored > chunk_stored_limit) {
      refuse("Invalid content manifest chunk");
    }
    total += chunk.size;
    file.chunks.push_back(std::move(chunk));
  }
  if (total != file.size) refuse("Content manifest chunks do not add up to the file");
  return file;
}

// 16384.0 equals 16384 to the JSON library, but the format's numbers are
// integers (the schema's too): another reader may take the two apart.
bool is_this_chunking(const nlohmann::json& chunking) {
  if (chunking != chunking_parameters()) return false;
  for (const char* member : {"minimum", "average", "maximum"}) {
    if (!chunking.at(member).is_number_unsigned()) return false;
  }
  return true;
}

}  // namespace

nlohmann::json chunking_parameters() {
  return {{"method", chunking_method},
          {"minimum", chunk_minimum},
          {"average", chunk_average},
          {"maximum", chunk_maximum}};
}

ContentManifest read_content_manifest(const std::string& text) {
  if (text.size() > content_manifest_size_limit) refuse("Content manifest is too large");
  const nlohmann::json document = nlohmann::json::parse(text);
  if (!document.is_object() || !document.at("schema").is_number_unsigned() ||
      document.at("schema") != 1) {
    refuse("Invalid content manifest");
  }
  if (!is_this_chunking(document.at("chunking"))) {
    refuse("Content manifest was cut with other chunking");
  }
  if (document.at("compression") != chunk_compression) {
    refuse("Content manifest uses another compression");
  }
  const nlohmann::json& directories = document.at("directories");
  const nlohmann::json& files = document.at("files");
  if (!directories.is_array() || !files.is_array()) refuse("Invalid content manifest");
  check_archive_entry_count(directories.size() + files.size());

  ContentManifest manifest;
  std::set<std::string> directory_keys, file_keys;
  for (const nlohmann::json& entry : directories) {
    manifest.directories.push_back(read_name(entry));
    const std::string key = windows_name_key(manifest.directories.back());
    directory_keys.insert(key);
    add_parents(key, directory_keys);
  }
  ExtractionBudget budget;
  for (const nlohmann::json& entry : files) {
    manifest.files.push_back(read_file_entry(entry));
    const ManifestFile& file = manifest.files.back();
    budget.add(file.size);
    const std::string key = windows_name_key(file.name);
    if (!file_keys.insert(key).second) refuse("Content manifest names a file twice");
    add_parents(key, directory_keys);
  }
  for (const std::string& key : file_keys) {
    if (directory_keys.count(key)) refuse("Content manifest names a file twice");
  }
  return manifest;
}

std::string content_manifest_text(const ContentManifest& manifest) {
  nlohmann::json files = nlohmann::json::array();
  for (const ManifestFile& file : manifest.files) {
    nlohmann::json chunks = nlohmann::json::array();
    for (const ManifestChunk& chunk : file.chunks) {
      chunks.push_back({{"hash", chunk.hash}, {"size", chunk.size}, {"stored", chunk.stored}});
    }
    files.push_back(
        {{"name", file.name}, {"size", file.size}, {"sha256", file.sha256}, {"chunks", chunks}});
  }
  const nlohmann::json document = {{"schema", 1},
                                   {"chunking", chunking_parameters()},
                                   {"compression", chunk_compression},
                                   {"directories", manifest.directories},
                                   {"files", files}};
  return document.dump();
}

std::string inflate_content_manifest(const std::string& stored) {
  if (stored.size() > content_manifest_size_limit) refuse("Content manifest is too large");
  try {
    return inflate_bounded(stored, content_manifest_size_limit);
  } catch (const Failure& failure) {
    if (failure.message == "Compressed data is too large") {
      refuse("Content manifest is too large");
    }
    refuse("Content manifest is damaged");
  }
}

ContentManifest read_stored_content_manifest(const std::string& stored) {
  return read_content_manifest(inflate_content_manifest(stored));
}

std::string content_chunk_url(const std::string& manifest_url, const std::string& hash) {
  const std::string folder = "/" + std::string(file_folder) + "/";
  const std::size_t name_size =
      folder.size() + sha256_text_length + content_manifest_suffix.size();
  if (manifest_url.size() <= name_size || !is_sha256_text(hash)) {
    refuse("Invalid content manifest address");
  }
  const std::size_t base_size = manifest_url.size() - name_size;
  const std::string_view name = std::string_view(manifest_url).substr(base_size);
  if (!name.starts_with(folder) ||
      !is_content_addressed_name(name.substr(folder.size()), content_manifest_suffix)) {
    refuse("Invalid content manifest address");
  }
  return manifest_url.substr(0, base_size) + "/" + chunk_folder + "/" + hash +
         std::string(stored_chunk_suffix);
}

}  // namespace zeltar
