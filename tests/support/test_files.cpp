#include "support/test_support.h"

// The parts of the test support that need no Windows service, so that the
// sanitizer build of the portable tests and the fuzz targets can use them.

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zeltar::testing {

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

std::filesystem::path fixture_named_in(const char* variable) {
  const char* fixture = std::getenv(variable);
  return fixture ? std::filesystem::path(fixture) : std::filesystem::path();
}

}  // namespace

std::filesystem::path link_fixture() { return fixture_named_in("ZELTAR_LINK_FIXTURE"); }

std::filesystem::path full_volume_fixture() { return fixture_named_in("ZELTAR_FULL_VOLUME"); }

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

}  // namespace zeltar::testing
