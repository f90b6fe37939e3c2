#include "trust/hash.h"

#include <limits>

#include "base/failure.h"
#include "files/file_system.h"

namespace zeltar {
namespace {

constexpr std::size_t file_read_buffer_size = 1024 * 1024;

const wchar_t* cng_algorithm_for(const std::string& name) {
  if (name == "sha1") return BCRYPT_SHA1_ALGORITHM;
  if (name == "md5") return BCRYPT_MD5_ALGORITHM;
  return BCRYPT_SHA256_ALGORITHM;
}

DWORD read_dword_property(BCRYPT_ALG_HANDLE provider, const wchar_t* property) {
  DWORD value = 0;
  ULONG written = 0;
  const NTSTATUS status = BCryptGetProperty(provider, property, reinterpret_cast<PUCHAR>(&value),
                                            sizeof(value), &written, 0);
  if (status < 0 || written != sizeof(value)) throw Failure("Hash initialization failed");
  return value;
}

const std::string& supported_file_hash(const std::string& name) {
  if (name != "sha1" && name != "sha256") throw Failure("Unsupported file hash");
  return name;
}

}  // namespace

HashAlgorithm::HashAlgorithm(const std::string& name, ULONG flags) {
  if (BCryptOpenAlgorithmProvider(provider_.put(), cng_algorithm_for(name), nullptr, flags) < 0) {
    provider_.release();  // CNG leaves no handle behind on failure
    throw Failure("Cryptography provider unavailable");
  }
}

Hash::Hash(const std::string& name) : own_algorithm_(std::in_place, name, 0) {
  create(own_algorithm_->get());
}

Hash::Hash(const HashAlgorithm& algorithm) { create(algorithm.get()); }

void Hash::create(BCRYPT_ALG_HANDLE provider) {
  const DWORD object_length = read_dword_property(provider, BCRYPT_OBJECT_LENGTH);
  digest_length_ = read_dword_property(provider, BCRYPT_HASH_LENGTH);
  object_.resize(object_length);
  if (BCryptCreateHash(provider, handle_.put(), object_.data(), object_length, nullptr, 0, 0) <
      0) {
    handle_.release();
    throw Failure("Hash initialization failed");
  }
}

void Hash::feed(const std::uint8_t* data, std::size_t size) {
  if (size > std::numeric_limits<ULONG>::max()) throw Failure("Hash calculation failed");
  // CNG takes a non-const pointer but only reads the input.
  if (BCryptHashData(handle_.get(), const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0) < 0) {
    throw Failure("Hash calculation failed");
  }
}

Bytes Hash::finish() {
  Bytes digest(digest_length_, 0);
  if (BCryptFinishHash(handle_.get(), digest.data(), digest_length_, 0) < 0) {
    throw Failure("Hash calculation failed");
  }
  return digest;
}

Bytes hash_bytes(const Bytes& data, const std::string& name) {
  Hash hash(name);
  hash.feed(data.data(), data.size());
  return hash.finish();
}

std::string file_digest(const std::filesystem::path& path, const std::string& name) {
  return FileHasher(name).digest(path);
}

FileHasher::FileHasher(const std::string& name)
    : algorithm_(supported_file_hash(name), 0), buffer_(file_read_buffer_size) {}

std::string FileHasher::digest(const std::filesystem::path& path) {
  const unique_file file = open_for_reading(path);
  if (!file) throw Failure("Cannot verify file");
  return digest_open_file(file.get());
}

std::string FileHasher::digest_open_file(HANDLE file) {
  Hash hash(algorithm_);
  for (;;) {
    DWORD received = 0;
    if (!::ReadFile(file, buffer_.data(), static_cast<DWORD>(buffer_.size()), &received, nullptr)) {
      throw Failure("Cannot read file for verification");
    }
    if (received == 0) break;  // end of file
    hash.feed(buffer_.data(), received);
  }
  return to_hex(hash.finish());
}

}  // namespace zeltar
