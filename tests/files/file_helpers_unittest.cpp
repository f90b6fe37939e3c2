#include "files/file_helpers.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "base/failure.h"
#include "base/win32_handles.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

using testing::read_bytes;
using testing::TemporaryDirectory;
using testing::write_bytes;

using testing::failure_of;

unique_file open_with_sharing(const fs::path& path, DWORD access, DWORD sharing) {
  unique_file file(::CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(file) << path;
  return file;
}

TEST(ReadFile, LimitIsInclusiveAndCheckedBeforeReading) {
  TemporaryDirectory directory;
  const fs::path path = directory.path() / "launcher-release.json";
  const std::string bytes(4096, '\x01');
  write_bytes(path, bytes);
  EXPECT_EQ(read_file(path, 4096), bytes);
  EXPECT_EQ(failure_of([&] { read_file(path, 4095); }), "File exceeds the size limit");
}

TEST(ReadFile, ReturnsBytesUntranslated) {
  TemporaryDirectory directory;
  const fs::path path = directory.path() / "a.bin";
  const std::string bytes("line\r\nnext\n\0\x1a\xff end", 18);
  write_bytes(path, bytes);
  EXPECT_EQ(read_file(path, 1024), bytes);

  write_bytes(path, "");
  EXPECT_EQ(read_file(path, 0), "");
}

TEST(ReadFile, NamesOnlyTheFileWhenItCannotBeOpened) {
  TemporaryDirectory directory;
  EXPECT_EQ(failure_of([&] { read_file(directory.path() / "installation.json", 16384); }),
            "Cannot read file: installation.json");
  EXPECT_EQ(failure_of([&] { read_file(directory.path() / L"нет" / L"файла.json", 16384); }),
            "Cannot read file: файла.json");
}

TEST(ReadFile, ReadsWhileAnotherWriterHoldsTheFile) {
  TemporaryDirectory directory;
  const fs::path path = directory.path() / "package-receipt.json";
  write_bytes(path, "{}");
  const unique_file writer =
      open_with_sharing(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_EQ(read_file(path, 1048576), "{}");
}

TEST(ReadFile, FileLockedAgainstReadersCannotBeRead) {
  TemporaryDirectory directory;
  const fs::path path = directory.path() / "installation.json";
  write_bytes(path, "{}");
  const unique_file exclusive = open_with_sharing(path, GENERIC_READ, 0);
  EXPECT_EQ(failure_of([&] { read_file(path, 16384); }), "Cannot read file: installation.json");
}

TEST(WriteFileAtomically, CreatesMissingDirectoriesAndLeavesNoTemporaryFile) {
  TemporaryDirectory directory;
  const fs::path path = directory.path() / "a" / "b" / "installation.json";
  write_file_atomically(path, std::string("new\r\n\0", 6));
  EXPECT_EQ(read_bytes(path), std::string("new\r\n\0", 6));
  EXPECT_FALSE(fs::exists(directory.path() / "a" / "b" / "installation.json.tmp"));

  write_file_atomically(path, "");
  EXPECT_EQ(read_bytes(path), "");
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(WriteFileAtomically, ReusesATemporaryFileLeftByAnInterruptedRun) {
  TemporaryDirectory directory;
  const fs::path path = directory.path() / "installation.json";
  write_bytes(path, "old");
  write_bytes(directory.path() / "installation.json.tmp", std::string(10000, 'x'));
  write_file_atomically(path, "new");
  EXPECT_EQ(read_bytes(path), "new");
  EXPECT_FALSE(fs::exists(directory.path() / "installation.json.tmp"));
}

TEST(WriteFileAtomically, TemporaryFileThatCannotBeOpenedFailsBeforeTheTarget) {
  TemporaryDirectory directory;
  const fs::path path = directory.path() / "installation.json";
  write_bytes(path, "old");
  fs::create_directory(directory.path() / "installation.json.tmp");
  EXPECT_EQ(failure_of([&] { write_file_atomically(path, "new"); }),
            "Cannot save file. Check free disk space.");
  EXPECT_EQ(read_bytes(path), "old");
}

// A write that really fails after its temporary file was made leaves the
// target as it was and nothing under the temporary name.
void expect_failed_write_leaves_no_temporary(const fs::path& target, const std::string& contents,
                                             const char* message) {
  const auto before = fs::status(target);
  const std::string old = fs::is_regular_file(before) ? read_bytes(target) : std::string();
  EXPECT_EQ(failure_of([&] { write_file_atomically(target, contents); }), message);
  EXPECT_EQ(fs::status(target).type(), before.type());
  if (fs::is_regular_file(before)) EXPECT_EQ(read_bytes(target), old);
  fs::path temporary = target;
  temporary += ".tmp";
  EXPECT_FALSE(fs::exists(temporary)) << temporary;
}

TEST(WriteFileAtomically, ARefusedRenameLeavesNoTemporaryFile) {
  TemporaryDirectory directory;
  const fs::path path = directory.path() / "installation.json";
  fs::create_directory(path);  // no file may replace a folder
  expect_failed_write_leaves_no_temporary(path, "new", "Cannot replace file: installation.json");
}

// test_full_volume.py mounts a volume of 64 KiB holding only
// "installation.json", and runs this against it.
TEST(WriteFileAtomicallyOnAFullVolume, BytesTheVolumeRefusesLeaveNoTemporaryFile) {
  const fs::path volume = testing::full_volume_fixture();
  if (volume.empty()) GTEST_SKIP() << "needs the volume test_full_volume.py mounts";
  expect_failed_write_leaves_no_temporary(volume / "installation.json",
                                          std::string(1 << 20, 'n'),
                                          "Cannot save file. Check free disk space.");
}

TEST(WriteFileAtomically, ParentThatCannotBeCreatedRaisesTheFilesystemError) {
  TemporaryDirectory directory;
  write_bytes(directory.path() / "file", "x");
  try {
    write_file_atomically(directory.path() / "file" / "sub" / "installation.json", "new");
    FAIL() << "no failure";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.path1(), directory.path() / "file" / "sub") << error.what();
  }
}

}  // namespace
}  // namespace zeltar
