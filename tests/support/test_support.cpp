#include "support/test_support.h"

#include <system_error>

#include "base/win32_handles.h"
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

void set_last_write_time(const std::filesystem::path& path, std::uint64_t time) {
  unique_file file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  const FILETIME when{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  ASSERT_TRUE(file && ::SetFileTime(file.get(), nullptr, nullptr, &when)) << path;
}

}  // namespace zeltar::testing
