#include "files/zip_extract.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <unzip.h>
#include <iowin32.h>
#include <zlib.h>

#include "base/failure.h"
#include "base/unique_any.h"
#include "base/win32_handles.h"
#include "files/archive_entry_rules.h"
#include "files/file_system.h"
#include "files/install_path.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr std::size_t input_buffer_size = 64 * 1024;
constexpr std::size_t output_buffer_size = 256 * 1024;

constexpr unsigned long method_stored = 0;
constexpr unsigned long method_deflate = 8;
constexpr unsigned long flag_encrypted = 0x1;
constexpr unsigned long dos_directory_attribute = 0x10;

void close_archive(unzFile archive) noexcept { unzClose(archive); }
void close_archive_entry(unzFile archive) noexcept { unzCloseCurrentFile(archive); }
void end_inflate(z_stream* stream) noexcept { inflateEnd(stream); }

using unique_archive = unique_any<unzFile, &close_archive>;
// The archive's currently open entry; the archive itself stays open.
using unique_archive_entry = unique_any<unzFile, &close_archive_entry>;
using unique_inflate = unique_any<z_stream*, &end_inflate>;

// What the central directory says about one entry.
struct Entry {
  std::string name;
  bool is_directory = false;
  unsigned long external_attributes = 0;
  std::uint64_t declared_size = 0;
  std::uint64_t compressed_size = 0;
  unsigned long crc = 0;
  unsigned long method = 0;
  bool encrypted = false;
};

// The fixed buffers every entry streams through.
struct Buffers {
  std::vector<unsigned char> input = std::vector<unsigned char>(input_buffer_size);
  std::vector<unsigned char> output = std::vector<unsigned char>(output_buffer_size);
};

// Windows file access for minizip in which a short read is an error.
// minizip reads the fields of a record cut off by the end of the file as
// zeros, because its "end of file" result equals its "no error"; with this a
// truncated archive is refused as invalid instead.
struct StrictFileAccess {
  zlib_filefunc64_def windows{};
  bool last_read_short = false;

  static StrictFileAccess& of(voidpf opaque) { return *static_cast<StrictFileAccess*>(opaque); }

  static voidpf ZCALLBACK open(voidpf opaque, const void* path, int mode) {
    const auto& w = of(opaque).windows;
    return w.zopen64_file(w.opaque, path, mode);
  }
  static uLong ZCALLBACK read(voidpf opaque, voidpf stream, void* buffer, uLong size) {
    StrictFileAccess& self = of(opaque);
    const uLong done = self.windows.zread_file(self.windows.opaque, stream, buffer, size);
    self.last_read_short = done != size;
    return done;
  }
  static ZPOS64_T ZCALLBACK tell(voidpf opaque, voidpf stream) {
    const auto& w = of(opaque).windows;
    return w.ztell64_file(w.opaque, stream);
  }
  static long ZCALLBACK seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
    const auto& w = of(opaque).windows;
    return w.zseek64_file(w.opaque, stream, offset, origin);
  }
  static int ZCALLBACK close(voidpf opaque, voidpf stream) {
    const auto& w = of(opaque).windows;
    return w.zclose_file(w.opaque, stream);
  }
  static int ZCALLBACK error(voidpf opaque, voidpf stream) {
    const StrictFileAccess& self = of(opaque);
    const int error = self.windows.zerror_file(self.windows.opaque, stream);
    return error != 0 ? error : (self.last_read_short ? -1 : 0);
  }

  // Functions for unzOpen2_64, which keeps them for the archive's lifetime:
  // this object must outlive the archive.
  zlib_filefunc64_def functions() {
    fill_win32_filefunc64W(&windows);  // takes wide-character paths
    return {&open, &read, nullptr, &tell, &seek, &close, &error, this};
  }
};

unique_archive open_archive(const fs::path& path, StrictFileAccess& access) {
  const std::wstring full = extended_length_path(path);
  unique_stdio_file probe(_wfopen(full.c_str(), L"rb"));
  if (!probe) throw Failure("Cannot open archive");
  probe.reset();

  zlib_filefunc64_def functions = access.functions();
  unique_archive archive(unzOpen2_64(full.c_str(), &functions));
  if (!archive) throw Failure("Invalid ZIP archive");
  return archive;
}

Entry read_entry(unzFile archive) {
  unz_file_info64 info{};
  // One byte more than the longest allowed name, and one for the terminator
  // minizip adds to shorter names: longer names are cut, then refused.
  char name[max_archive_name_bytes + 2] = {};
  if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
      UNZ_OK) {
    throw Failure("Cannot inspect archive");
  }
  Entry entry;
  entry.name.assign(name, strnlen(name, sizeof name));
  entry.external_attributes = info.external_fa;
  entry.is_directory = (!entry.name.empty() && entry.name.back() == '/') ||
                       (info.external_fa & dos_directory_attribute) != 0;
  entry.declared_size = info.uncompressed_size;
  entry.compressed_size = info.compressed_size;
  entry.crc = info.crc;
  entry.method = info.compression_method;
  entry.encrypted = (info.flag & flag_encrypted) != 0;
  return entry;
}

// Appends `size` bytes of entry data to the output, refusing more than the
// entry declared.
bool append(const unsigned char* data, std::size_t size, const Entry& entry, HANDLE output,
            std::uint64_t& written, unsigned long& crc) {
  if (size > entry.declared_size - written) return false;
  crc = crc32(crc, data, static_cast<uInt>(size));
  DWORD done = 0;
  // Written straight through: no stream buffer to copy into, and a full disk shows here.
  if (!::WriteFile(output, data, static_cast<DWORD>(size), &done, nullptr) || done != size) {
    return false;
  }
  written += size;
  return true;
}

// The entry's raw bytes as stored in the archive; 0 at their end, -1 on failure.
int read_raw(unzFile archive, Buffers& buffers) {
  const int read = unzReadCurrentFile(archive, buffers.input.data(),
                                      static_cast<unsigned>(buffers.input.size()));
  return read < 0 ? -1 : read;
}

bool copy_stored(unzFile archive, const Entry& entry, HANDLE output, Buffers& buffers,
                 std::uint64_t& written, unsigned long& crc) {
  for (;;) {
    const int read = read_raw(archive, buffers);
    if (read < 0) return false;
    if (read == 0) return true;
    if (!append(buffers.input.data(), static_cast<std::size_t>(read), entry, output, written, crc))
      return false;
  }
}

bool copy_deflated(unzFile archive, const Entry& entry, HANDLE output, Buffers& buffers,
                   std::uint64_t& written, unsigned long& crc) {
  // Some writers store an empty file as a deflated entry without any data.
  if (entry.compressed_size == 0) return true;
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  unique_inflate inflating(&stream);
  bool input_ended = false;
  for (;;) {
    if (stream.avail_in == 0 && !input_ended) {
      const int read = read_raw(archive, buffers);
      if (read < 0) return false;
      input_ended = read == 0;
      stream.next_in = buffers.input.data();
      stream.avail_in = static_cast<uInt>(read);
    }
    stream.next_out = buffers.output.data();
    stream.avail_out = static_cast<uInt>(buffers.output.size());
    const uInt available_before = stream.avail_in;
    // zlib may still hold output after it took the last input byte (a full
    // output buffer), so the end of the input is only truncation when
    // inflate can make no more progress.
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return false;
    const std::size_t produced = buffers.output.size() - stream.avail_out;
    if (!append(buffers.output.data(), produced, entry, output, written, crc)) return false;
    if (status == Z_STREAM_END) return true;
    const bool progressed = produced > 0 || stream.avail_in != available_before;
    if (input_ended && !progressed) return false;  // the data ended before the stream did
  }
}

// Streams the current entry into `output`. minizip hands over the raw data
// and this code inflates it: minizip alone would copy entries of other
// methods as they are, cut data longer than declared without a word and skip
// the CRC check of data shorter than declared.
bool extract_entry_data(unzFile archive, const Entry& entry, HANDLE output, Buffers& buffers) {
  if (entry.encrypted) return false;
  if (entry.method != method_stored && entry.method != method_deflate) return false;
  if (unzOpenCurrentFile2(archive, nullptr, nullptr, 1) != UNZ_OK) return false;
  unique_archive_entry open_entry(archive);

  std::uint64_t written = 0;
  unsigned long crc = crc32(0, nullptr, 0);
  const bool copied = entry.method == method_stored
                          ? copy_stored(archive, entry, output, buffers, written, crc)
                          : copy_deflated(archive, entry, output, buffers, written, crc);
  if (!copied || written != entry.declared_size || crc != entry.crc) return false;
  return unzCloseCurrentFile(open_entry.release()) == UNZ_OK;
}

// The directories this extraction has made or found, so that each is asked
// of the file system once, not once per entry below it.
class MadeDirectories {
 public:
  void make(const fs::path& directory) {
    if (made_.contains(directory)) return;
    ensure_directories(directory);
    made_.insert(directory);
  }

 private:
  std::set<fs::path> made_;
};

void extract_file(unzFile archive, const Entry& entry, const fs::path& target, Buffers& buffers,
                  MadeDirectories& directories) {
  directories.make(target.parent_path());
  unique_file output(::CreateFileW(extended_length_path(target).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
  if (!output) throw Failure("Cannot extract archive. Check disk space.");
  if (!extract_entry_data(archive, entry, output.get(), buffers)) {
    throw Failure("Archive extraction failed");
  }
}

}  // namespace

void extract_zip(const fs::path& archive_path, const fs::path& destination,
                 const std::atomic<bool>& cancel) {
  StrictFileAccess access;
  unique_archive archive = open_archive(archive_path, access);

  unz_global_info64 global{};
  if (unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK) throw Failure("Invalid ZIP archive");
  check_archive_entry_count(global.number_entry);

  Buffers buffers;
  ExtractionBudget budget;
  TreeWriterGate gate(destination);
  MadeDirectories directories;
  for (std::uint64_t index = 0; index < global.number_entry; ++index) {
    throw_if_cancelled(cancel);
    if (index > 0 && unzGoToNextFile(archive.get()) != UNZ_OK) {
      throw Failure("Cannot inspect archive");
    }
    Entry entry = read_entry(archive.get());

    entry.name = archive_entry_relative_name(std::move(entry.name), entry.is_directory);
    const fs::path target = gate.resolve(entry.name);
    if (is_archive_symbolic_link(static_cast<std::uint32_t>(entry.external_attributes))) {
      throw Failure("Archive symlinks are forbidden");
    }
    budget.add(entry.declared_size);

    if (entry.is_directory) {
      directories.make(target);
    } else {
      extract_file(archive.get(), entry, target, buffers, directories);
    }
  }
}

}  // namespace zeltar
