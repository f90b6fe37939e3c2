#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "files/file_system.h"
#include "trust/encodings.h"

namespace zeltar::testing {

TemporaryDirectory::TemporaryDirectory() {
  path_ = std::filesystem::temp_directory_path() / ("zeltar-test-" + to_hex(random_bytes(8)));
  std::filesystem::create_directories(path_);
}

TemporaryDirectory::~TemporaryDirectory() {
  try {
    remove_tree(path_);  // never through a link a test made
  } catch (const std::exception&) {
  }
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path link_fixture() {
  const char* fixture = std::getenv("ZELTAR_LINK_FIXTURE");
  return fixture ? std::filesystem::path(fixture) : std::filesystem::path();
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

}  // namespace zeltar::testing
