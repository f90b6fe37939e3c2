#include "publisher/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include <stdlib.h>

#include <openssl/evp.h>

#include "publisher/openssl_owners.h"
#include "publisher/publish_error.h"
#include "publisher/unique_descriptor.h"
#include "trust/lower_hex.h"

namespace zeltar::publisher {
namespace {

std::string describe(const std::filesystem::path& path, const std::string& what) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

void write_all(int fd, const std::string& bytes, const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw PublishError(describe(path, "cannot write"));
    }
    done += static_cast<std::size_t>(written);
  }
}

void finish_file(unique_descriptor& fd, const std::filesystem::path& path) {
  if (::fsync(fd.get()) != 0) throw PublishError(describe(path, "cannot write"));
  if (::close(fd.release()) != 0) throw PublishError(describe(path, "cannot write"));
}

constexpr char temporary_marker[] = ".tmp-";

// Where a file is written before the rename that puts it in place.
std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  std::random_device random;
  return path.string() + temporary_marker + std::to_string(random()) + std::to_string(::getpid());
}

}  // namespace

std::optional<std::string> temporary_file_target(const std::string& name) {
  const std::size_t marker = name.rfind(temporary_marker);
  if (marker == std::string::npos || marker == 0) return std::nullopt;
  const std::string digits = name.substr(marker + std::strlen(temporary_marker));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return name.substr(0, marker);
}

std::string read_whole_file(const std::filesystem::path& path, std::uintmax_t limit) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    throw PublishError("cannot read " + path.string() + ": it is a directory");
  }
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw PublishError(describe(path, "cannot read"));
  std::string bytes;
  char buffer[65536];
  while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(stream.gcount()));
    if (bytes.size() > limit) {
      throw PublishError(path.string() + " is larger than " + std::to_string(limit) + " bytes");
    }
  }
  if (stream.bad()) throw PublishError(describe(path, "cannot read"));
  return bytes;
}

void write_new_private_file(const std::filesystem::path& path, const std::string& bytes) {
  unique_descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == EEXIST) throw PublishError(path.string() + " already exists; not replacing it");
    throw PublishError(describe(path, "cannot create"));
  }
  try {
    // The umask can only narrow the mode; this makes sure nothing widened it.
    if (::fchmod(fd.get(), 0600) != 0) throw PublishError(describe(path, "cannot protect"));
    write_all(fd.get(), bytes, path);
    finish_file(fd, path);
  } catch (...) {
    fd.reset();
    ::unlink(path.c_str());
    throw;
  }
}

void replace_file(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path temporary = temporary_path_for(path);
  unique_descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) throw PublishError(describe(path, "cannot write"));
  try {
    write_all(fd.get(), bytes, path);
    finish_file(fd, path);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      throw PublishError(describe(path, "cannot write"));
    }
  } catch (...) {
    fd.reset();
    ::unlink(temporary.c_str());
    throw;
  }
}

void copy_file_into_place(const std::filesystem::path& source,
                          const std::filesystem::path& target) {
  std::ifstream input(source, std::ios::binary);
  if (!input) throw PublishError(describe(source, "cannot read"));
  const std::filesystem::path temporary = temporary_path_for(target);
  unique_descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) throw PublishError(describe(target, "cannot write"));
  try {
    std::string buffer(256 * 1024, '\0');
    while (input.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
           input.gcount() > 0) {
      write_all(fd.get(), buffer.substr(0, static_cast<std::size_t>(input.gcount())), target);
    }
    if (input.bad()) throw PublishError(describe(source, "cannot read"));
    finish_file(fd, target);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      throw PublishError(describe(target, "cannot write"));
    }
  } catch (...) {
    fd.reset();
    ::unlink(temporary.c_str());
    throw;
  }
}

std::string file_sha256(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  if (!input) throw PublishError(describe(path, "cannot read"));
  unique_md_context context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw PublishError("cannot compute SHA-256: " + openssl_reason());
  }
  std::vector<char> buffer(256 * 1024);
  while (input.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
         input.gcount() > 0) {
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(input.gcount()));
  }
  if (input.bad()) throw PublishError(describe(path, "cannot read"));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context.get(), digest, &size);
  return lower_hex(digest, size);
}

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zeltar-publish-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    throw PublishError(describe(pattern, "cannot create a temporary directory"));
  }
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace zeltar::publisher
