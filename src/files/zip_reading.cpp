/*
 * Reads ZIP entries through minizip but inflates and verifies their data itself.
 * read_archive_entry() copies the current entry's record; read_entry_data() then opens that entry
 * raw and sends its chunks through copy_stored() or copy_deflated() into CheckedOutput, which
 * feeds the sink. Both work on the archive's current position, so it must not move between the two
 * calls. The sink gets data before the final check, so after a false result the bytes it already
 * took do not count. StrictFileAccess works underneath, in minizip's file calls.
 */
#include "files/zip_reading.h"

#include <cstring>

#include <zlib.h>

#include "base/failure.h"
#include "files/archive_entry_rules.h"

namespace zeltar {
namespace {

constexpr unsigned long method_stored = 0;
constexpr unsigned long method_deflate = 8;
constexpr unsigned long flag_encrypted = 0x1;
constexpr unsigned long dos_directory_attribute = 0x10;

void close_archive_entry(unzFile archive) noexcept { unzCloseCurrentFile(archive); }
void end_inflate(z_stream* stream) noexcept { inflateEnd(stream); }

// The archive's currently open entry; the archive itself stays open.
using unique_archive_entry = unique_any<unzFile, &close_archive_entry>;
using unique_inflate = unique_any<z_stream*, &end_inflate>;

// Counts and checks what reaches the sink: never more than declared.
class CheckedOutput {
 public:
  CheckedOutput(const ArchiveEntry& entry, const EntryDataSink& sink)
      : entry_(entry), sink_(sink) {}

  bool append(const unsigned char* data, std::size_t size) {
    // written_ never exceeds the declared size, so the subtraction cannot wrap, whereas adding
    // `size` to written_ could. With 100 bytes declared and 90 written, a chunk of 11 is refused
    // before the sink sees it.
    if (size > entry_.declared_size - written_) return false;
    crc_ = crc32(crc_, data, static_cast<uInt>(size));
    // inflate may produce nothing in a round; such an empty chunk is fine and is not passed on.
    if (size > 0 && !sink_(data, size)) return false;
    written_ += size;
    return true;
  }
  bool matches_record() const { return written_ == entry_.declared_size && crc_ == entry_.crc; }

 private:
  const ArchiveEntry& entry_;
  const EntryDataSink& sink_;
  std::uint64_t written_ = 0;
  // Called with a null buffer, crc32 gives its starting value, 0, which is also the CRC of an
  // entry without data.
  unsigned long crc_ = crc32(0, nullptr, 0);
};

// The entry's raw bytes as stored in the archive; 0 at their end, -1 on failure.
int read_raw(unzFile archive, EntryBuffers& buffers) {
  const int read = unzReadCurrentFile(archive, buffers.input.data(),
                                      static_cast<unsigned>(buffers.input.size()));
  return read < 0 ? -1 : read;
}

bool copy_stored(unzFile archive, EntryBuffers& buffers, CheckedOutput& output) {
  for (;;) {
    const int read = read_raw(archive, buffers);
    if (read < 0) return false;
    if (read == 0) return true;
    if (!output.append(buffers.input.data(), static_cast<std::size_t>(read))) return false;
  }
}

// Inflates until the stream itself says it has ended. An entry with no compressed bytes returns
// true at once; if its record declares 5 bytes, matches_record() refuses it afterwards.
bool copy_deflated(unzFile archive, const ArchiveEntry& entry, EntryBuffers& buffers,
                   CheckedOutput& output) {
  // Some writers store an empty file as a deflated entry without any data.
  if (entry.compressed_size == 0) return true;
  z_stream stream{};
  // Negative window bits select raw deflate data, since ZIP entries carry no zlib header or
  // trailer.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  // Takes over only after a successful init, so that inflateEnd runs on every later return and
  // never on an unprepared stream.
  unique_inflate inflating(&stream);
  bool input_ended = false;
  for (;;) {
    // Refills only once all input is used: next_in points into the same buffer, and an earlier
    // read would overwrite bytes not yet inflated.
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
    // Z_BUF_ERROR only says that this round could make no progress, which the check at the end of
    // the loop judges. Other codes, such as a request for a preset dictionary, end the entry.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return false;
    const std::size_t produced = buffers.output.size() - stream.avail_out;
    if (!output.append(buffers.output.data(), produced)) return false;
    if (status == Z_STREAM_END) return true;
    const bool progressed = produced > 0 || stream.avail_in != available_before;
    // Without this check a truncated stream would loop forever, with no input left and no end
    // reached.
    if (input_ended && !progressed) return false;  // the data ended before the stream did
  }
}

}  // namespace

zlib_filefunc64_def StrictFileAccess::functions() {
  // The order is fixed by minizip's structure. The null is the write function, not needed for
  // reading; `this` comes back as `opaque` in each callback.
  return {&open, &read, nullptr, &tell, &seek, &close, &error, this};
}

voidpf ZCALLBACK StrictFileAccess::open(voidpf opaque, const void* path, int mode) {
  const auto& p = of(opaque).platform_;
  // The platform functions get their own opaque value, not this object.
  return p.zopen64_file(p.opaque, path, mode);
}

uLong ZCALLBACK StrictFileAccess::read(voidpf opaque, voidpf stream, void* buffer, uLong size) {
  StrictFileAccess& self = of(opaque);
  const uLong done = self.platform_.zread_file(self.platform_.opaque, stream, buffer, size);
  // If 4 bytes are asked for and 2 remain, the flag is set and error() reports it; the next full
  // read clears it.
  self.last_read_short_ = done != size;
  return done;
}

ZPOS64_T ZCALLBACK StrictFileAccess::tell(voidpf opaque, voidpf stream) {
  const auto& p = of(opaque).platform_;
  return p.ztell64_file(p.opaque, stream);
}

long ZCALLBACK StrictFileAccess::seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
  const auto& p = of(opaque).platform_;
  return p.zseek64_file(p.opaque, stream, offset, origin);
}

int ZCALLBACK StrictFileAccess::close(voidpf opaque, voidpf stream) {
  const auto& p = of(opaque).platform_;
  return p.zclose_file(p.opaque, stream);
}

int ZCALLBACK StrictFileAccess::error(voidpf opaque, voidpf stream) {
  const StrictFileAccess& self = of(opaque);
  const int error = self.platform_.zerror_file(self.platform_.opaque, stream);
  // A real platform error takes precedence over the short-read mark.
  return error != 0 ? error : (self.last_read_short_ ? -1 : 0);
}

ArchiveEntry read_archive_entry(unzFile archive) {
  unz_file_info64 info{};
  // One byte more than the longest allowed name, and one for the terminator
  // minizip adds to shorter names: longer names are cut, then refused.
  char name[max_archive_name_bytes + 2] = {};
  if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
      UNZ_OK) {
    throw Failure("Cannot inspect archive");
  }
  ArchiveEntry entry;
  // A name that fills the whole buffer may have no terminator, so the length is bounded by the
  // buffer.
  entry.name.assign(name, strnlen(name, sizeof name));
  entry.external_attributes = info.external_fa;
  // Either sign is enough: a trailing "/" in the name or the DOS directory attribute.
  entry.is_directory = (!entry.name.empty() && entry.name.back() == '/') ||
                       (info.external_fa & dos_directory_attribute) != 0;
  entry.declared_size = info.uncompressed_size;
  entry.compressed_size = info.compressed_size;
  entry.crc = info.crc;
  entry.method = info.compression_method;
  entry.encrypted = (info.flag & flag_encrypted) != 0;
  return entry;
}

bool read_entry_data(unzFile archive, const ArchiveEntry& entry, EntryBuffers& buffers,
                     const EntryDataSink& sink) {
  if (entry.encrypted) return false;
  if (entry.method != method_stored && entry.method != method_deflate) return false;
  // The last argument asks for raw mode, in which minizip returns the stored bytes without
  // inflating them.
  if (unzOpenCurrentFile2(archive, nullptr, nullptr, 1) != UNZ_OK) return false;
  unique_archive_entry open_entry(archive);

  CheckedOutput output(entry, sink);
  const bool copied = entry.method == method_stored
                          ? copy_stored(archive, buffers, output)
                          : copy_deflated(archive, entry, buffers, output);
  if (!copied || !output.matches_record()) return false;
  // The guard covers the early returns above. Here release() gives the entry up so that it is
  // closed just once and the result of closing, which the guard would drop, counts too.
  return unzCloseCurrentFile(open_entry.release()) == UNZ_OK;
}

}  // namespace zeltar
