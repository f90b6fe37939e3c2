#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <unzip.h>

#include "base/unique_any.h"

namespace zeltar {

// How an archive's bytes are read, one way for both the setup and the
// publisher's tool: whatever the one reads, the other reads alike.

inline void close_archive(unzFile archive) noexcept { unzClose(archive); }
using unique_archive = unique_any<unzFile, &close_archive>;

// minizip file access over the platform's own in which a short read is an
// error. minizip reads the fields of a record cut off by the end of the file
// as zeros, because its "end of file" result equals its "no error"; with this
// a truncated archive is refused as invalid instead.
class StrictFileAccess {
 public:
  explicit StrictFileAccess(const zlib_filefunc64_def& platform) : platform_(platform) {}
  StrictFileAccess(const StrictFileAccess&) = delete;
  StrictFileAccess& operator=(const StrictFileAccess&) = delete;

  // Functions for unzOpen2_64, which keeps them for the archive's lifetime:
  // this object must outlive the archive.
  zlib_filefunc64_def functions();

 private:
  static StrictFileAccess& of(voidpf opaque) { return *static_cast<StrictFileAccess*>(opaque); }
  static voidpf ZCALLBACK open(voidpf opaque, const void* path, int mode);
  static uLong ZCALLBACK read(voidpf opaque, voidpf stream, void* buffer, uLong size);
  static ZPOS64_T ZCALLBACK tell(voidpf opaque, voidpf stream);
  static long ZCALLBACK seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
  static int ZCALLBACK close(voidpf opaque, voidpf stream);
  static int ZCALLBACK error(voidpf opaque, voidpf stream);

  zlib_filefunc64_def platform_;
  bool last_read_short_ = false;
};

// What the central directory says about one entry.
struct ArchiveEntry {
  std::string name;  // as stored, cut after one byte more than the longest allowed
  bool is_directory = false;
  unsigned long external_attributes = 0;
  std::uint64_t declared_size = 0;
  std::uint64_t compressed_size = 0;
  unsigned long crc = 0;
  unsigned long method = 0;
  bool encrypted = false;
};

// The current entry's record; "Cannot inspect archive" when it cannot be read.
ArchiveEntry read_archive_entry(unzFile archive);

// Takes a chunk of an entry's data, in order; false stops the entry.
using EntryDataSink = std::function<bool(const unsigned char* data, std::size_t size)>;

// The fixed buffers every entry streams through.
struct EntryBuffers {
  std::vector<unsigned char> input = std::vector<unsigned char>(64 * 1024);
  std::vector<unsigned char> output = std::vector<unsigned char>(256 * 1024);
};

// Streams the current entry's data into `sink`: stored or deflated only,
// never more than declared, then length and CRC-32 compared. False when the
// entry is encrypted, of another method, damaged, of another length or CRC
// than its record says, or when the sink refuses a chunk. minizip hands over
// the raw data and this code inflates it: minizip alone would copy entries of
// other methods as they are, cut data longer than declared without a word and
// skip the CRC check of data shorter than declared.
bool read_entry_data(unzFile archive, const ArchiveEntry& entry, EntryBuffers& buffers,
                     const EntryDataSink& sink);

}  // namespace zeltar
