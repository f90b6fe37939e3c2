#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zeltar {

// The whole file as bytes; refuses files larger than `limit` bytes before
// reading any of them.
std::string read_file(const std::filesystem::path& path, std::uint64_t limit);

// write_file_atomically writes `target` + this suffix first, then renames it.
inline constexpr char atomic_write_suffix[] = ".tmp";

// Replaces `target` so that readers, and the disk after a power cut, see
// either the old or the new contents, never a torn or empty file. A write
// that fails leaves the target as it was and removes its temporary file.
void write_file_atomically(const std::filesystem::path& target, const std::string& contents);

}  // namespace zeltar
