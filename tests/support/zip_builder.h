#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zeltar::testing {

// One entry of an archive written by hand, so that tests can also say what
// no honest ZIP writer would: false sizes and CRCs, link modes, odd methods.
struct ZipEntry {
  std::string name{};
  std::string content{};  // the uncompressed bytes
  // 0 stores, 8 deflates; any other method stores `content` as it is.
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  std::uint32_t external_attributes = 0;
  // What the headers declare, when not the truth about `content`.
  std::optional<std::uint64_t> declared_size{};
  std::optional<std::uint32_t> declared_crc{};
  // The entry's data as the archive holds it, instead of `content` packed by `method`.
  std::optional<std::string> stored_data{};
};

// `data` deflated by zlib without a header, as ZIP entries, stored chunks
// and stored manifests hold it; `level` as zlib's (1 fastest, 9 smallest).
std::string raw_deflate(const std::string& data, int level = 1);

// The archive's bytes. Sizes that do not fit 32 bits get ZIP64 extra fields;
// more than 65,535 entries, or `zip64`, add the ZIP64 end records.
std::string make_zip(const std::vector<ZipEntry>& entries, bool zip64 = false);

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
               bool zip64 = false);

// Unix mode bits as ZIP writers on Unix-like systems store them.
constexpr std::uint32_t unix_mode(std::uint32_t mode) { return mode << 16; }

}  // namespace zeltar::testing
