#include "files/written_tree.h"

#include <gtest/gtest.h>

#include "base/win32_handles.h"
#include "files/hashing_file_writer.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

using testing::TemporaryDirectory;

constexpr char sha256_abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

void rewrite(const fs::path& path, const std::string& bytes) {
  unique_file file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file);
  DWORD done = 0;
  ASSERT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done,
                          nullptr));
}

// Another program's write right after the writer let go, within the same
// tick of the clock that stamps writes, must still change the stamp: the
// time the writer leaves is one no later write gives. Many rounds, so that
// some rewrites fall into the writer's own tick.
TEST(WrittenTree, AWriteRightAfterTheWriterLetGoChangesTheStamp) {
  TemporaryDirectory scratch;
  const HashAlgorithm sha256("sha256", 0);
  for (int round = 0; round < 20; ++round) {
    const fs::path path = scratch.path() / ("file" + std::to_string(round));
    WrittenTree::File written;
    {
      HashingFileWriter writer(path, CREATE_NEW, sha256);
      ASSERT_TRUE(writer.opened());
      ASSERT_TRUE(writer.write(reinterpret_cast<const unsigned char*>("abc"), 3));
      written = writer.finish();
    }
    EXPECT_EQ(written.sha256, sha256_abc);
    EXPECT_EQ(stamp_at(path), written.stamp) << round;
    rewrite(path, "abd");
    EXPECT_NE(stamp_at(path), written.stamp) << round;
  }
}

// This machine's file system stamps a write that follows a query with a
// finer clock, so the rounds above may never share a tick. A coarse clock
// (NTFS's ticks of 1 to 16 ms) is made here by hand: the later write is
// given the very time the file system gave the writer's own last write.
TEST(WrittenTree, AWriteInTheWritersOwnTickOfACoarseClockChangesTheStamp) {
  TemporaryDirectory scratch;
  const fs::path path = scratch.path() / "file";
  FileStamp stamp;
  FILETIME writers_tick{};
  {
    unique_file file(::CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                   nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    DWORD done = 0;
    ASSERT_TRUE(::WriteFile(file.get(), "abc", 3, &done, nullptr));
    ASSERT_TRUE(::GetFileTime(file.get(), nullptr, nullptr, &writers_tick));
    stamp = stamp_closing_writer(file.get());
  }
  rewrite(path, "abd");
  {
    unique_file file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &writers_tick));
  }
  EXPECT_NE(stamp_at(path), stamp);
}

}  // namespace
}  // namespace zeltar
