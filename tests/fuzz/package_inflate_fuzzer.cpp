// The publisher's own inflate of a deflated entry, judged against zlib's
// one-shot inflate of the same bytes: an entry whose data inflates to what
// its headers declare must pass, and the same entry declaring one byte more
// or less must not. The entry is "ui/app.js" of an otherwise complete
// package, so the verdict is the entry's alone, with one exception: the ZIP
// reader both programs share looks for the ZIP64 end locator anywhere in
// the archive's last 64 KiB, not only at its place before the end record, so
// entry bytes holding that locator's signature may make it read the archive
// from them. Such a package may be refused; it must never pass falsely.

#include <zlib.h>

#include <fstream>
#include <optional>

#include "fuzz_support.h"
#include "publisher/files.h"
#include "publisher/package_check.h"
#include "publisher/publish_error.h"
#include "support/zip_builder.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

namespace {

constexpr std::size_t largest_output = 1 << 16;

// What zlib makes of the raw deflate data: the bytes, when the stream is
// whole and ends within the data; nothing otherwise. No data at all is an
// empty file, as some writers store one.
std::optional<std::string> reference_inflate(const std::string& data) {
  if (data.empty()) return std::string();
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out(largest_output, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

bool package_passes(const testing::ZipEntry& entry) {
  static const publisher::TemporaryDirectory directory;
  const std::filesystem::path archive = directory.path() / "package.zip";
  std::vector<testing::ZipEntry> entries = {
      {.name = "ZELTAR Launcher.exe", .content = "MZ", .method = 0},
      {.name = "bootstrap.jar", .content = "PK", .method = 0},
      {.name = "ui/index.html", .content = "<!doctype html>", .method = 0},
      entry,
      {.name = "ui/style.css", .content = "body{}", .method = 0},
      {.name = "launcher-release.json", .content = R"({"schema":1,"version":"1.0.0"})",
       .method = 0},
  };
  const std::string bytes = testing::make_zip(entries);
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  try {
    publisher::check_package_archive(archive, "1.0.0");
    return true;
  } catch (const publisher::PublishError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string deflated = as_text(data, size);
  testing::ZipEntry entry{.name = "ui/app.js", .method = 8, .stored_data = deflated};
  const std::optional<std::string> inflated = reference_inflate(deflated);
  if (!inflated) {
    // Broken data must never pass, whatever size the headers claim.
    entry.declared_size = 0;
    entry.declared_crc = 0;
    ZELTAR_FUZZ_EXPECT(!package_passes(entry), "a broken stream passed");
    return 0;
  }
  entry.content = *inflated;
  const bool stray_zip64_locator = deflated.find("PK\x06\x07") != std::string::npos;
  ZELTAR_FUZZ_EXPECT(package_passes(entry) || stray_zip64_locator,
                     "a whole stream of " + std::to_string(inflated->size()) + " bytes refused");
  entry.declared_size = inflated->size() + 1;
  ZELTAR_FUZZ_EXPECT(!package_passes(entry), "one byte short passed");
  if (!inflated->empty()) {
    entry.declared_size = inflated->size() - 1;
    ZELTAR_FUZZ_EXPECT(!package_passes(entry), "one byte too many passed");
  }
  return 0;
}
