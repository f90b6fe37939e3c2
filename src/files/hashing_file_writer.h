#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/win32_handles.h"
#include "files/written_tree.h"
#include "trust/hash.h"

namespace zeltar {

// One file of a tree being written straight through (no stream buffer to copy
// into, and a full disk shows at the write that failed), its bytes counted
// and hashed with SHA-256 as they pass, so that nothing needs to read it back.
// While it is open others may read it but not change it.
class HashingFileWriter {
 public:
  // Creates `target` as `disposition` says: CREATE_NEW never opens what is
  // there, CREATE_ALWAYS replaces a file the same writer wrote before. See
  // opened().
  HashingFileWriter(const std::filesystem::path& target, DWORD disposition,
                    const HashAlgorithm& sha256);

  bool opened() const noexcept { return static_cast<bool>(output_); }
  // False when the bytes could not all be written.
  bool write(const unsigned char* data, std::size_t size);
  std::uint64_t written() const noexcept { return written_; }

  // Lets go of the file: the digest of the bytes written and its stamp.
  WrittenTree::File finish();

 private:
  Hash hash_;
  unique_file output_;
  std::uint64_t written_ = 0;
};

}  // namespace zeltar
