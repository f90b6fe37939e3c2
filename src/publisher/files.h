#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zeltar::publisher {

// The whole file, byte for byte; at most `limit` bytes.
std::string read_whole_file(const std::filesystem::path& path, std::uintmax_t limit);

// Creates a new file readable by its owner only; refuses to replace one.
void write_new_private_file(const std::filesystem::path& path, const std::string& bytes);

// Replaces the file in one rename, so a reader never sees half of it.
void replace_file(const std::filesystem::path& path, const std::string& bytes);

// Copies a file to `target` the same way: a reader sees the old file or the
// whole new one.
void copy_file_into_place(const std::filesystem::path& source, const std::filesystem::path& target);

// The name of the file that `name` was being written as, when it is one of
// the temporary files the two functions above write before their rename (a
// leftover of a run that ended before it).
std::optional<std::string> temporary_file_target(const std::string& name);

// SHA-256 of a file's bytes as lower-case hex, read in pieces.
std::string file_sha256(const std::filesystem::path& path);

// A private directory under the system's temporary directory, removed with
// everything in it when the owner goes.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zeltar::publisher
