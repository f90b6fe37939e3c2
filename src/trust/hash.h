#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_any.h"
#include "base/win32_handles.h"
#include "trust/encodings.h"

namespace zeltar {

inline void destroy_hash(BCRYPT_HASH_HANDLE handle) noexcept { ::BCryptDestroyHash(handle); }

using unique_hash_handle = unique_any<BCRYPT_HASH_HANDLE, &destroy_hash>;

// One CNG algorithm provider, opened from the program's lowercase algorithm
// name: "sha1" and "md5" map to their own algorithm, every other name to SHA-256.
class HashAlgorithm {
 public:
  HashAlgorithm(const std::string& name, ULONG flags);

  BCRYPT_ALG_HANDLE get() const noexcept { return provider_.get(); }

 private:
  unique_algorithm_provider provider_;
};

// One running hash: created, fed any number of times, finished once.
class Hash {
 public:
  explicit Hash(const std::string& name);
  // On a provider the caller keeps open for longer than the hash.
  explicit Hash(const HashAlgorithm& algorithm);

  void feed(const std::uint8_t* data, std::size_t size);
  Bytes finish();

 private:
  void create(BCRYPT_ALG_HANDLE provider);

  std::optional<HashAlgorithm> own_algorithm_;
  // CNG keeps the hash state inside this buffer, so it must outlive the hash
  // handle: members are destroyed in reverse order.
  std::vector<std::uint8_t> object_;
  unique_hash_handle handle_;
  std::uint32_t digest_length_ = 0;
};

// Digest of a whole byte vector.
Bytes hash_bytes(const Bytes& data, const std::string& name);

// Lowercase hex digest of a file's full contents; `name` must be exactly
// "sha1" or "sha256".
std::string file_digest(const std::filesystem::path& path, const std::string& name);

// file_digest for many files in a row: one provider and one read buffer
// serve them all.
class FileHasher {
 public:
  explicit FileHasher(const std::string& name);

  std::string digest(const std::filesystem::path& path);
  // Of the bytes read from an open file, from where it stands to its end.
  // Named apart: any pointer would convert to HANDLE.
  std::string digest_open_file(HANDLE file);

 private:
  HashAlgorithm algorithm_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace zeltar
