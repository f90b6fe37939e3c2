#include "publisher/content_release.h"

#include <zlib.h>

#include <map>
#include <set>

#include "base/failure.h"
#include "base/unique_any.h"
#include "files/chunk_inflate.h"
#include "files/content_chunker.h"
#include "files/windows_names.h"
#include "network/distribution_site.h"
#include "publisher/files.h"
#include "publisher/publish_error.h"
#include "publisher/sha256.h"
#include "trust/lower_hex.h"

namespace fs = std::filesystem;

namespace zeltar::publisher {
namespace {

inline void end_deflate(z_stream* stream) noexcept { deflateEnd(stream); }
using unique_deflate = unique_any<z_stream*, &end_deflate>;

// A raw deflate stream at the strongest level: chunks and manifests are
// written once and fetched by every player.
std::string deflate_stored(const unsigned char* data, std::size_t size, const char* what) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw PublishError(std::string("cannot compress ") + what);
  }
  unique_deflate owner(&stream);
  std::string stored(deflateBound(&stream, static_cast<uLong>(size)), '\0');
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = reinterpret_cast<Bytef*>(stored.data());
  stream.avail_out = static_cast<uInt>(stored.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
    throw PublishError(std::string("cannot compress ") + what);
  }
  stored.resize(stream.total_out);
  return stored;
}

std::string message_of(const std::exception& error) { return error.what(); }

std::string megabytes(std::uint64_t bytes) {
  return std::to_string(bytes / 1048576) + "." + std::to_string(bytes % 1048576 * 10 / 1048576) +
         " MB";
}

}  // namespace

std::string chunk_file_name(const std::string& hash) {
  return hash + std::string(stored_chunk_suffix);
}

bool is_chunk_file_name(const std::string& name) {
  return is_content_addressed_name(name, stored_chunk_suffix);
}

ContentRelease::ContentRelease(const fs::path& archive, const fs::path& out, const fs::path& work,
                               const std::function<void(const std::string&)>& progress)
    : work_(work / chunk_folder) {
  fs::create_directories(work_);
  std::map<std::string, std::uint64_t> stored_sizes;  // chunks met in this release
  std::map<std::string, ManifestFile> files;          // by windows_name_key, the last entry wins
  std::uint64_t files_done = 0;

  // A chunk already in the store is taken as it is when it gives its bytes
  // back; otherwise it is written anew.
  const auto store = [&](const unsigned char* data, std::size_t size) -> ManifestChunk {
    const std::string hash = sha256_of(data, size);
    if (const auto known = stored_sizes.find(hash); known != stored_sizes.end()) {
      return {hash, size, known->second};
    }
    const fs::path existing = out / chunk_folder / chunk_file_name(hash);
    std::error_code error;
    if (fs::is_regular_file(existing, error)) {
      try {
        const std::string stored = read_whole_file(existing, chunk_stored_limit);
        const std::string raw = inflate_chunk(stored, size);
        if (sha256_of(raw.data(), raw.size()) == hash) {
          ++chunks_reused_;
          bytes_reused_ += stored.size();
          stored_sizes[hash] = stored.size();
          return {hash, size, stored.size()};
        }
      } catch (const std::exception&) {
        // damaged or unreadable: written again below
      }
    }
    const std::string stored = deflate_stored(data, size, "a chunk");
    replace_file(work_ / chunk_file_name(hash), stored);
    new_chunks_.push_back(hash);
    ++chunks_added_;
    bytes_added_ += stored.size();
    stored_sizes[hash] = stored.size();
    return {hash, size, stored.size()};
  };

  const PackageTree package = read_package_tree(archive, [&](const std::string& name,
                                                             const ReadPiece& read) {
    ManifestFile file{name, 0, {}, {}};
    Sha256 whole;
    cut_chunks(read, [&](const unsigned char* data, std::size_t size) {
      file.chunks.push_back(store(data, size));
      whole.update(data, size);
      file.size += size;
      raw_bytes_ += size;
    });
    file.sha256 = whole.hex();
    const auto [found, added] = files.emplace(windows_name_key(name), file);
    if (!added) found->second = ManifestFile{found->second.name, file.size, file.sha256, file.chunks};
    if (progress) {
      progress("chunking: " + std::to_string(++files_done) + " files, " + megabytes(raw_bytes_) +
               ", " + std::to_string(chunks_added_) + " new chunks");
    }
  });

  ContentManifest manifest;
  FolderNames implied;
  for (auto& [key, file] : files) {
    add_parent_folders(file.name, implied);
    manifest.files.push_back(std::move(file));
  }
  for (const auto& [key, name] : package.directories) {
    if (!implied.count(key)) manifest.directories.push_back(name);
  }
  const std::string text = content_manifest_text(manifest);
  if (text.size() > content_manifest_size_limit) {
    throw PublishError("the content manifest would be larger than " +
                       std::to_string(content_manifest_size_limit) + " bytes");
  }
  manifest_stored_ = deflate_stored(reinterpret_cast<const unsigned char*>(text.data()),
                                    text.size(), "the content manifest");
  manifest_sha256_ = sha256_of(manifest_stored_.data(), manifest_stored_.size());

  if (progress) progress("checking the content manifest against the package");
  const ChunkLoader load = [&](const ManifestChunk& chunk) {
    fs::path path = work_ / chunk_file_name(chunk.hash);
    std::error_code error;
    if (!fs::is_regular_file(path, error)) path = out / chunk_folder / chunk_file_name(chunk.hash);
    return read_whole_file(path, chunk_stored_limit);
  };
  const std::vector<std::string> problems = compare_content(manifest_stored_, load, package);
  if (!problems.empty()) {
    std::string text = "the content manifest would not build the package's files:";
    for (const std::string& problem : problems) text += "\n  " + problem;
    throw PublishError(text);
  }
}

void ContentRelease::commit(const fs::path& out) const {
  fs::create_directories(out / chunk_folder);
  for (const std::string& hash : new_chunks_) {
    copy_file_into_place(work_ / chunk_file_name(hash), out / chunk_folder / chunk_file_name(hash));
  }
  fs::create_directories(out / file_folder);
  replace_file(out / file_folder / manifest_name(), manifest_stored_);
}

nlohmann::ordered_json ContentRelease::report() const {
  nlohmann::ordered_json report;
  report["manifest"] = std::string(file_folder) + "/" + manifest_name();
  report["bytes"] = raw_bytes_;
  report["chunks_added"] = chunks_added_;
  report["stored_bytes_added"] = bytes_added_;
  report["chunks_reused"] = chunks_reused_;
  report["stored_bytes_reused"] = bytes_reused_;
  return report;
}

std::vector<std::string> compare_content(const std::string& manifest_stored,
                                         const ChunkLoader& load, const PackageTree& package) {
  std::vector<std::string> problems;
  ContentManifest manifest;
  try {
    manifest = read_stored_content_manifest(manifest_stored);
  } catch (const Failure& failure) {
    return {"the content manifest is refused: " + message_of(failure)};
  } catch (const nlohmann::json::exception& error) {
    return {"the content manifest is refused: " + message_of(error)};
  }
  std::map<std::string, bool> checked;  // chunk hash -> sound
  std::set<std::string> listed;
  FolderNames folders;
  for (const ManifestFile& file : manifest.files) {
    const std::string key = windows_name_key(file.name);
    listed.insert(key);
    add_parent_folders(file.name, folders);
    Sha256 whole;
    bool complete = true;
    for (const ManifestChunk& chunk : file.chunks) {
      const std::string where = file.name + ": chunk " + chunk.hash + ": ";
      std::string raw;
      try {
        const std::string stored = load(chunk);
        if (stored.size() != chunk.stored) {
          throw PublishError("stored as " + std::to_string(stored.size()) +
                             " bytes, the manifest names " + std::to_string(chunk.stored));
        }
        raw = inflate_chunk(stored, chunk.size);
        if (sha256_of(raw.data(), raw.size()) != chunk.hash) {
          throw PublishError("its bytes have another SHA-256");
        }
      } catch (const std::exception& error) {
        if (!checked.count(chunk.hash)) problems.push_back(where + message_of(error));
        checked[chunk.hash] = false;
        complete = false;
        continue;
      }
      checked[chunk.hash] = true;
      whole.update(raw.data(), raw.size());
    }
    const auto found = package.files.find(key);
    if (found == package.files.end()) {
      problems.push_back(file.name + ": not in the package");
      continue;
    }
    if (file.size != found->second.size || file.sha256 != found->second.sha256) {
      problems.push_back(file.name + ": the manifest names another size or SHA-256 than the "
                                     "package's file");
    } else if (complete && whole.hex() != file.sha256) {
      problems.push_back(file.name + ": its chunks build other bytes than the package's file");
    }
  }
  for (const auto& [key, file] : package.files) {
    if (!listed.count(key)) problems.push_back(file.name + ": missing from the content manifest");
  }
  for (const std::string& name : manifest.directories) {
    folders.emplace(windows_name_key(name), name);
  }
  for (const auto& [key, name] : package.directories) {
    if (!folders.count(key)) problems.push_back(name + "/: folder missing from the content manifest");
  }
  for (const auto& [key, name] : folders) {
    if (!package.directories.count(key)) problems.push_back(name + "/: folder not in the package");
  }
  return problems;
}

}  // namespace zeltar::publisher
