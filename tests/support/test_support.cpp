#include "support/test_support.h"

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

}  // namespace zeltar::testing
