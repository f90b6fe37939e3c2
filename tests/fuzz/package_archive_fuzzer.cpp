// The publisher's package check on any bytes as a package archive: the ZIP
// reading, every entry's rules, the data of each entry, the required files
// and the manifest.

#include <fstream>

#include "fuzz_support.h"
#include "publisher/files.h"
#include "publisher/package_check.h"
#include "publisher/publish_error.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const publisher::TemporaryDirectory directory;
  const std::filesystem::path archive = directory.path() / "package.zip";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    publisher::check_package_archive(archive, "1.0.0");
  } catch (const publisher::PublishError&) {
    return 0;
  }
  // Accepted: then it is at least a whole archive with the six files.
  ZELTAR_FUZZ_EXPECT(size >= 22 * 1 + 6 * 46, std::to_string(size));
  return 0;
}
