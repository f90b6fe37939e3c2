#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "base/win32_handles.h"
#include "files/content_assembly.h"
#include "files/install_path.h"
#include "package/content_plan.h"
#include "package/installed_content.h"
#include "trust/hash.h"

namespace zeltar {

// Reads the bytes of planned files from where the plan found them: whole
// installed files, regions of installed files and the chunk cache. A chunk's
// bytes, wherever read, must have its size and SHA-256 ("Local content
// changed since it was found"). A whole copy hands at most the file's size
// of the installed file's bytes, and fewer when that file is gone or cannot
// be read: the assembly's digest of the file it writes judges them, so each
// byte is read once.
class ContentSources {
 public:
  ContentSources(const std::vector<InstalledFile>& installed, std::filesystem::path chunk_cache);

  void write(const PlannedFile& file, const ByteSink& sink, const std::atomic<bool>& cancel);

  // Makes the planned link `file`, file `index` of `assembly`, a link to the
  // unchanged installed file it copies. False when it is not made (the
  // installed file cannot be opened inside its version, or the assembly
  // refuses): it is then written as a copy.
  bool link(const PlannedFile& file, std::size_t index, TreeAssembly& assembly);

 private:
  const InstallPathGate& gate_of(const std::filesystem::path& directory);
  HANDLE open_installed(std::size_t index);
  void copy_whole(const PlannedFile& file, const ByteSink& sink, const std::atomic<bool>& cancel);
  void write_piece(const PlannedPiece& piece, const ByteSink& sink);
  void check_chunk(const ManifestChunk& chunk) const;

  const std::vector<InstalledFile>& installed_;
  InstallPathGate cache_gate_;
  std::map<std::filesystem::path, InstallPathGate> gates_;
  // The installed file read last: pieces in a row mostly come from one file.
  std::optional<std::size_t> open_index_;
  unique_file open_file_;
  HashAlgorithm sha256_;
  std::vector<unsigned char> buffer_;
};

}  // namespace zeltar
