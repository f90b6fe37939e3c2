#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/failure.h"

namespace zeltar::testing {

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes out of scope.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_bytes(const std::filesystem::path& path, const std::string& bytes);
std::string read_bytes(const std::filesystem::path& path);

// The folder of links that a process test made on the Linux side (Wine cannot
// make links from a Windows program) and named in ZELTAR_LINK_FIXTURE; empty
// when the test runs on its own.
std::filesystem::path link_fixture();

// A folder on a small volume of its own that a process test mounted (Wine
// cannot make one) and named in ZELTAR_FULL_VOLUME; empty when the test runs
// on its own.
std::filesystem::path full_volume_fixture();

// The message of the ordinary Failure (code 0) that `call` raises, or
// "no failure".
std::string failure_of(const auto& call) {
  try {
    call();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, 0);
    return failure.what();
  }
  return "no failure";
}

// Every item below `root`, "/"-separated, folders ending in "/"; empty when
// `root` is missing.
inline std::set<std::string> items_under(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::set<std::string> names;
  if (!fs::exists(root)) return names;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    names.insert(item.path().lexically_relative(root).generic_string() +
                 (item.is_directory() ? "/" : ""));
  }
  return names;
}

}  // namespace zeltar::testing
