#include "publisher/zip_writer.h"

#include <zlib.h>

#include <cstdio>
#include <fstream>

#include "base/unique_any.h"
#include "publisher/publish_error.h"

namespace zeltar::publisher {
namespace {

constexpr std::size_t chunk_size = 256 * 1024;
constexpr std::uint16_t version_needed = 20;
constexpr std::uint16_t version_needed_zip64 = 45;
constexpr std::uint16_t version_made_by = (3 << 8) | 20;  // Unix, 2.0: the modes below are Unix modes
constexpr std::uint16_t flag_utf8_names = 0x0800;
constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflate = 8;
constexpr std::uint16_t dos_date_1980_01_01 = (0 << 9) | (1 << 5) | 1;
constexpr std::uint32_t file_attributes = 0100644u << 16;
constexpr std::uint32_t directory_attributes = (040755u << 16) | 0x10;

inline void close_file(std::FILE* file) noexcept { std::fclose(file); }
using unique_file = unique_any<std::FILE*, &close_file>;
inline void end_deflate(z_stream* stream) noexcept { deflateEnd(stream); }
using unique_deflate = unique_any<z_stream*, &end_deflate>;

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}
void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}
void put64(std::string& out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

struct Written {
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  std::uint16_t method = method_stored;
  std::uint64_t offset = 0;
};

class Output {
 public:
  Output(const std::filesystem::path& path, std::uint64_t limit) : path_(path), limit_(limit) {
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) throw PublishError("cannot create " + path.string());
  }
  void write(const void* data, std::size_t size) {
    position_ += size;
    if (position_ > limit_) {
      throw PublishError("the package is larger than " + std::to_string(limit_) +
                         " bytes, more than the setup accepts");
    }
    if (size && std::fwrite(data, 1, size, file_.get()) != size) {
      throw PublishError("cannot write " + path_.string());
    }
  }
  void write(const std::string& bytes) { write(bytes.data(), bytes.size()); }
  void patch(std::uint64_t offset, const std::string& bytes) {
    if (std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size() ||
        std::fseek(file_.get(), 0, SEEK_END) != 0) {
      throw PublishError("cannot write " + path_.string());
    }
  }
  void close() {
    if (std::fclose(file_.release()) != 0) throw PublishError("cannot write " + path_.string());
  }
  std::uint64_t position() const { return position_; }

 private:
  std::filesystem::path path_;
  std::uint64_t limit_;
  unique_file file_;
  std::uint64_t position_ = 0;
};

// The fields a local header and its central header share, from the version
// needed to the name's length.
void put_shared_fields(std::string& header, const ZipEntry& entry, const Written& written) {
  put16(header, version_needed);
  put16(header, flag_utf8_names);
  put16(header, written.method);
  put16(header, 0);  // time
  put16(header, dos_date_1980_01_01);
  put32(header, written.crc);
  put32(header, static_cast<std::uint32_t>(written.compressed));
  put32(header, static_cast<std::uint32_t>(written.uncompressed));
  put16(header, static_cast<std::uint16_t>(entry.name.size()));
}

std::string local_header(const ZipEntry& entry, const Written& written) {
  std::string header;
  put32(header, 0x04034b50);
  put_shared_fields(header, entry, written);
  put16(header, 0);  // extra field
  return header + entry.name;
}

std::string central_header(const ZipEntry& entry, const Written& written) {
  std::string header;
  put32(header, 0x02014b50);
  put16(header, version_made_by);
  put_shared_fields(header, entry, written);
  put16(header, 0);  // extra field
  put16(header, 0);  // comment
  put16(header, 0);  // disk
  put16(header, 0);  // internal attributes
  put32(header, entry.is_directory ? directory_attributes : file_attributes);
  put32(header, static_cast<std::uint32_t>(written.offset));
  return header + entry.name;
}

// Streams one file's data through deflate into the output.
class Compressor {
 public:
  explicit Compressor(Output& output) : output_(output), out_(chunk_size) {
    if (deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      throw PublishError("cannot start compression");
    }
    owner_.reset(&stream_);
  }
  void feed(const unsigned char* data, std::size_t size, bool last, Written& written) {
    written.crc = static_cast<std::uint32_t>(crc32(written.crc, data, static_cast<uInt>(size)));
    written.uncompressed += size;
    stream_.next_in = const_cast<unsigned char*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    do {
      stream_.next_out = out_.data();
      stream_.avail_out = static_cast<uInt>(out_.size());
      status = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
      if (status == Z_STREAM_ERROR) throw PublishError("compression failed");
      const std::size_t produced = out_.size() - stream_.avail_out;
      output_.write(out_.data(), produced);
      written.compressed += produced;
    } while (stream_.avail_out == 0 || (last && status != Z_STREAM_END));
  }

 private:
  Output& output_;
  z_stream stream_{};
  unique_deflate owner_;
  std::vector<unsigned char> out_;
};

void write_entry_data(Output& output, const ZipEntry& entry, Written& written) {
  if (entry.is_directory) return;
  if (entry.source.empty()) {
    if (entry.bytes.empty()) return;
    written.method = method_deflate;
    Compressor compressor(output);
    compressor.feed(reinterpret_cast<const unsigned char*>(entry.bytes.data()),
                    entry.bytes.size(), true, written);
    return;
  }
  std::ifstream input(entry.source, std::ios::binary);
  if (!input) throw PublishError("cannot read " + entry.source.string());
  std::vector<unsigned char> buffer(chunk_size);
  input.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
  std::size_t got = static_cast<std::size_t>(input.gcount());
  if (got == 0) {
    if (input.bad()) throw PublishError("cannot read " + entry.source.string());
    return;  // an empty file is stored as nothing
  }
  written.method = method_deflate;
  Compressor compressor(output);
  while (true) {
    std::vector<unsigned char> next(chunk_size);
    input.read(reinterpret_cast<char*>(next.data()), static_cast<std::streamsize>(next.size()));
    const std::size_t next_got = static_cast<std::size_t>(input.gcount());
    if (input.bad()) throw PublishError("cannot read " + entry.source.string());
    compressor.feed(buffer.data(), got, next_got == 0, written);
    if (next_got == 0) break;
    buffer.swap(next);
    got = next_got;
  }
}

}  // namespace

void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries,
               std::uint64_t size_limit) {
  Output output(archive, size_limit);
  std::string directory;
  for (const ZipEntry& entry : entries) {
    Written written;
    written.offset = output.position();
    written.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    output.write(local_header(entry, written));
    write_entry_data(output, entry, written);
    if (written.compressed > 0xFFFFFFFFu || written.uncompressed > 0xFFFFFFFFu) {
      throw PublishError(entry.name + " is too large for a package");
    }
    // Sizes and CRC are known only now; the header gets them in place.
    output.patch(written.offset, local_header(entry, written));
    directory += central_header(entry, written);
  }
  const std::uint64_t directory_offset = output.position();
  output.write(directory);
  const std::uint64_t count = entries.size();
  std::string end;
  if (count >= 0xFFFF) {
    // More entries than the classic end record can count: the ZIP64 records.
    const std::uint64_t zip64_offset = output.position();
    put32(end, 0x06064b50);
    put64(end, 44);
    put16(end, version_made_by);
    put16(end, version_needed_zip64);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, directory.size());
    put64(end, directory_offset);
    put32(end, 0x07064b50);
    put32(end, 0);
    put64(end, zip64_offset);
    put32(end, 1);
  }
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<std::uint16_t>(count >= 0xFFFF ? 0xFFFF : count));
  put16(end, static_cast<std::uint16_t>(count >= 0xFFFF ? 0xFFFF : count));
  put32(end, static_cast<std::uint32_t>(directory.size()));
  put32(end, static_cast<std::uint32_t>(directory_offset));
  put16(end, 0);
  output.write(end);
  output.close();
}

}  // namespace zeltar::publisher
