#include "support/zip_builder.h"

#include <zlib.h>

#include <stdexcept>

#include "support/test_support.h"

namespace zeltar::testing {
namespace {

constexpr std::uint32_t saturated = 0xFFFFFFFF;

void put16(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 2; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
void put32(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
void put64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct Written {
  std::uint64_t offset;
  std::uint64_t compressed_size;
  std::uint64_t declared_size;
  std::uint32_t crc;
};

bool needs_zip64(const Written& w, bool forced) {
  return forced || w.compressed_size >= saturated || w.declared_size >= saturated ||
         w.offset >= saturated;
}

std::string zip64_extra(const Written& w, bool with_offset) {
  std::string extra;
  put16(extra, 0x0001);
  put16(extra, with_offset ? 24 : 16);
  put64(extra, w.declared_size);
  put64(extra, w.compressed_size);
  if (with_offset) put64(extra, w.offset);
  return extra;
}

}  // namespace

std::string raw_deflate(const std::string& data, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::string make_zip(const std::vector<ZipEntry>& entries, bool zip64) {
  std::string archive;
  std::vector<Written> written;
  for (const ZipEntry& entry : entries) {
    const std::string data = entry.stored_data ? *entry.stored_data
                             : entry.method == 8 ? raw_deflate(entry.content)
                                                 : entry.content;
    const auto* bytes = reinterpret_cast<const Bytef*>(entry.content.data());
    Written w{archive.size(), data.size(), entry.declared_size.value_or(entry.content.size()),
              entry.declared_crc.value_or(
                  static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(entry.content.size()))))};
    const bool big = needs_zip64(w, zip64);
    const std::string extra = big ? zip64_extra(w, false) : "";
    put32(archive, 0x04034b50);
    put16(archive, big ? 45 : 20);
    put16(archive, entry.flags);
    put16(archive, entry.method);
    put32(archive, 0);  // time and date
    put32(archive, w.crc);
    put32(archive, big ? saturated : w.compressed_size);
    put32(archive, big ? saturated : w.declared_size);
    put16(archive, entry.name.size());
    put16(archive, extra.size());
    archive += entry.name + extra + data;
    written.push_back(w);
  }

  const std::uint64_t directory_offset = archive.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    const Written& w = written[i];
    const bool big = needs_zip64(w, zip64);
    const std::string extra = big ? zip64_extra(w, true) : "";
    put32(archive, 0x02014b50);
    put16(archive, (3 << 8) | 45);  // made on Unix
    put16(archive, big ? 45 : 20);
    put16(archive, entry.flags);
    put16(archive, entry.method);
    put32(archive, 0);
    put32(archive, w.crc);
    put32(archive, big ? saturated : w.compressed_size);
    put32(archive, big ? saturated : w.declared_size);
    put16(archive, entry.name.size());
    put16(archive, extra.size());
    put16(archive, 0);  // comment
    put16(archive, 0);  // disk
    put16(archive, 0);  // internal attributes
    put32(archive, entry.external_attributes);
    put32(archive, big ? saturated : w.offset);
    archive += entry.name + extra;
  }
  const std::uint64_t directory_size = archive.size() - directory_offset;

  const bool big_directory = zip64 || entries.size() > 0xFFFE || directory_offset >= saturated;
  if (big_directory) {
    const std::uint64_t record_offset = archive.size();
    put32(archive, 0x06064b50);
    put64(archive, 44);
    put16(archive, 45);
    put16(archive, 45);
    put32(archive, 0);
    put32(archive, 0);
    put64(archive, entries.size());
    put64(archive, entries.size());
    put64(archive, directory_size);
    put64(archive, directory_offset);
    put32(archive, 0x07064b50);
    put32(archive, 0);
    put64(archive, record_offset);
    put32(archive, 1);
  }
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  put16(archive, big_directory ? 0xFFFF : entries.size());
  put16(archive, big_directory ? 0xFFFF : entries.size());
  put32(archive, big_directory ? saturated : directory_size);
  put32(archive, big_directory ? saturated : directory_offset);
  put16(archive, 0);
  return archive;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
               bool zip64) {
  write_bytes(path, make_zip(entries, zip64));
}

}  // namespace zeltar::testing
