/*
 * Exercises path handling, file operations and tree removal on the real file system, then what
 * happens when another program holds a file. HeldFile starts a helper process that keeps a file
 * open for a set time, and BusyFiles supplies old files with their replacements. A hold of one
 * second must be waited out, one of thirty must end in a failure that leaves old and new files as
 * they were, and a denial that cannot clear must fail at once. Where Wine and Windows answer
 * differently, the tests allow both answers or first ask the platform itself.
 */
#include "files/file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/failure.h"
#include "base/win32_handles.h"
#include "files/file_helpers.h"
#include "support/test_support.h"
#include "trust/encodings.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

using testing::read_bytes;
using testing::TemporaryDirectory;
using testing::write_bytes;

TEST(ExtendedLengthPath, IsAbsoluteNormalisedAndVerbatim) {
  wchar_t current[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, current);
  const fs::path here(current);
  const struct {
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      {L"C:\\a\\b.txt", L"\\\\?\\C:\\a\\b.txt"},
      {L"C:/a/./b/../c", L"\\\\?\\C:\\a\\c"},
      {L"C:\\a\\\\b\\", L"\\\\?\\C:\\a\\b\\"},
      {L"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\\\?\\C:\\kept as\\is", L"\\\\?\\C:\\kept as\\is"},
      {L"relative\\name", L"\\\\?\\" + (here / L"relative" / L"name").native()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extended_length_path(c.path), c.expected) << fs::path(c.path).string();
  }
  // The same resolving, but without the prefix.
  EXPECT_EQ(absolute_path(L"C:/a/./b/../c"), fs::path(L"C:\\a\\c"));
  EXPECT_EQ(absolute_path(L"\\\\server\\share\\x"), fs::path(L"\\\\server\\share\\x"));
}

// Each failure names the operation and carries what Windows said.
TEST(FileSystemErrors, NameTheOperationAndCarryTheWindowsError) {
  TemporaryDirectory directory;
  const fs::path file = directory.path() / "file.txt";
  write_bytes(file, "x");
  const fs::path missing = directory.path() / "missing";
  // The operation is the name that appears in the error text, which follows std::filesystem and
  // not the function called: move_file reports "rename" and replace_file_in_use reports
  // "copy_file". The lambdas capture nothing, so they convert to the plain function pointer in the
  // table.
  const struct {
    const char* operation;
    void (*call)(const fs::path& file, const fs::path& missing);
    DWORD error;
  } cases[] = {
      {"create_directories", [](const fs::path& f, const fs::path&) { ensure_directories(f / "sub"); },
       ERROR_ALREADY_EXISTS},
      {"rename", [](const fs::path& f, const fs::path& m) { move_file(m, f, true); },
       ERROR_FILE_NOT_FOUND},
      {"file_size", [](const fs::path&, const fs::path& m) { size_of_file(m); }, ERROR_FILE_NOT_FOUND},
      {"equivalent", [](const fs::path& f, const fs::path& m) { same_file(f, m); },
       ERROR_FILE_NOT_FOUND},
      {"directory_iterator", [](const fs::path&, const fs::path& m) { list_tree(m); },
       ERROR_PATH_NOT_FOUND},
      {"space", [](const fs::path&, const fs::path& m) { available_bytes(m); },
       ERROR_PATH_NOT_FOUND},
      {"copy_file", [](const fs::path& f, const fs::path& m) { replace_file_in_use(m, f); },
       ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    try {
      c.call(file, missing);
      ADD_FAILURE() << c.operation << ": no failure";
    } catch (const fs::filesystem_error& error) {
      const std::string text = error.what();
      EXPECT_EQ(text.find(std::string("filesystem error: ") + c.operation + ": "), 0u) << text;
      // In the system category the value is the Windows error code itself, which is what makes the
      // cast below valid.
      EXPECT_EQ(error.code().category(), std::system_category()) << text;
      // Wine and Windows differ on which "not found" they answer.
      const DWORD code = static_cast<DWORD>(error.code().value());
      const bool not_found = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
      const bool expected_not_found =
          c.error == ERROR_FILE_NOT_FOUND || c.error == ERROR_PATH_NOT_FOUND;
      EXPECT_TRUE(code == c.error || (not_found && expected_not_found)) << text;
      EXPECT_EQ(text.find("Input/output error"), std::string::npos) << text;
    }
  }
}

TEST(FileSystem, KindsSizesAndExistence) {
  TemporaryDirectory directory;
  const fs::path file = directory.path() / "a" / "file.txt";
  ensure_directories(directory.path() / "a" / "b" / "c");
  ensure_directories(directory.path() / "a" / "b" / "c");  // again: nothing to do
  write_bytes(file, "12345");
  EXPECT_EQ(file_kind(file), FileKind::file);
  EXPECT_EQ(file_kind(directory.path() / "a" / "b"), FileKind::directory);
  EXPECT_EQ(file_kind(directory.path() / "none"), FileKind::none);
  EXPECT_EQ(size_of_file(file), 5u);
  EXPECT_TRUE(path_exists(file));
  // Here the parent is missing too, for which Windows has a different error code than for a
  // missing file. Both must count as absent.
  EXPECT_FALSE(path_exists(directory.path() / "none" / "deeper"));
  // The second path goes through ".." and uses other letter case, so comparing the text of the
  // paths would not be enough.
  EXPECT_TRUE(same_file(file, directory.path() / "a" / "b" / ".." / "FILE.TXT"));
  EXPECT_FALSE(same_file(file, directory.path() / "a"));
  EXPECT_GT(available_bytes(directory.path()), 0u);
  remove_file(file);
  remove_file(file);  // already gone: nothing to do
  EXPECT_FALSE(path_exists(file));
}

TEST(RemoveTree, RemovesEverythingBelowAndItself) {
  TemporaryDirectory directory;
  // One row works directly in the drive's root, where a fixed name could meet something already
  // there or another run of this test.
  const std::string unique = to_hex(random_bytes(6));
  const struct {
    const char* where;
    fs::path parent;
  } cases[] = {
      {"in a folder", directory.path()},
      // The drive's root folder, not the volume, holds it.
      {"directly under a drive root", directory.path().root_path()},
  };
  for (const auto& c : cases) {
    const fs::path tree = c.parent / ("zeltar-tree-" + unique);
    const fs::path beside = c.parent / ("zeltar-beside-" + unique + ".txt");
    write_bytes(tree / "a.txt", "a");
    write_bytes(tree / "sub" / "deeper" / "b.txt", "b");
    write_bytes(tree / "read-only.txt", "r");
    // Windows refuses a plain delete of a read-only file, so remove_tree has to deal with the
    // attribute.
    SetFileAttributesW((tree / "read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    ensure_directories(tree / "empty");
    write_bytes(beside, "kept");
    EXPECT_NO_THROW(remove_tree(tree)) << c.where;
    EXPECT_FALSE(fs::exists(tree)) << c.where;
    EXPECT_EQ(read_bytes(beside), "kept") << c.where;
    EXPECT_NO_THROW(remove_tree(tree)) << c.where;  // missing: nothing to do
    fs::remove(beside);
    // A failed expectation does not stop the test, so this clears what a failed removal would
    // leave in the drive's root.
    if (fs::exists(tree)) fs::remove_all(tree);
  }
}

TEST(ListTree, ParentsComeBeforeTheirContents) {
  TemporaryDirectory directory;
  write_bytes(directory.path() / "b" / "c" / "d.txt", "d");
  write_bytes(directory.path() / "a.txt", "a");
  std::vector<std::wstring> names;
  for (const TreeItem& item : list_tree(directory.path())) names.push_back(item.path.generic_wstring());
  // Folders are items too: b, b/c, b/c/d.txt and a.txt make four. The checks below use 4 as the
  // position of a name that was not found, so they need this count to hold.
  ASSERT_EQ(names.size(), 4u);
  const auto at = [&](const wchar_t* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(at(L"b"), at(L"b/c"));
  EXPECT_LT(at(L"b/c"), at(L"b/c/d.txt"));
  EXPECT_LT(at(L"a.txt"), 4);
}

// Another program holds a file the way a virus scanner does; started from
// test-programs beside this test program's directory.
class HeldFile {
 public:
  // Returns once the helper really holds the file, or after about 30 seconds, 300 tries of 100 ms,
  // with a test failure. Without this wait the call under test could run before the hold began and
  // succeed without meeting it.
  HeldFile(const fs::path& path, int milliseconds) {
    wchar_t module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    const fs::path program = fs::path(module).parent_path().parent_path() / "test-programs" / "hold_file.exe";
    // Both paths are quoted because names such as "ZELTAR Setup.exe" contain spaces.
    // CreateProcessW may write into its command line, so it gets the buffer of a mutable string.
    std::wstring command = L"\"" + program.native() + L"\" \"" + path.native() + L"\" " +
                           std::to_wstring(milliseconds);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started)) {
      ADD_FAILURE() << "cannot start " << program.string();
      return;
    }
    // Only the process handle is kept, for the destructor. After a failed start it stays empty and
    // the destructor does nothing.
    CloseHandle(started.hThread);
    process_.reset(started.hProcess);
    fs::path marker = path;
    marker += L".held";
    // The holder makes the marker and closes it: it can be removed once both are done.
    bool held = false;
    for (int wait = 0; wait < 300 && !(held = DeleteFileW(marker.c_str())); ++wait) Sleep(100);
    EXPECT_TRUE(held) << "the file was never held";
  }
  // Ends the hold early, so a 30-second hold costs no more time than the test needs.
  // TerminateProcess returns before the process is gone; the wait lets its handles close before
  // the next step touches the file.
  ~HeldFile() {
    if (process_) {
      TerminateProcess(process_.get(), 0);
      WaitForSingleObject(process_.get(), 10000);
    }
  }

 private:
  unique_handle process_;
};

// Uses the steady clock, so a change of the system time cannot distort the limits the tests
// compare with.
double seconds_of(const auto& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A record and a finished download, each with the file that replaces it.
class BusyFiles : public ::testing::Test {
 protected:
  BusyFiles() {
    write_bytes(record, "old");
    write_bytes(partial, "new archive");
    write_bytes(archive, "old archive");
    write_bytes(program, "old program");
    write_bytes(new_program, "new program");
  }

  // Must stay the first member: members are initialised in the order they are declared, and the
  // paths below are built from it.
  TemporaryDirectory directory;
  const fs::path record = directory.path() / "installation.json";
  const fs::path partial = directory.path() / "package.zip.part";
  const fs::path archive = directory.path() / "package.zip";
  const fs::path program = directory.path() / "ZELTAR Setup.exe";
  const fs::path new_program = directory.path() / "new.exe";
  // The program and whatever beside it carries its name.
  std::vector<std::string> program_names() const {
    // Matching by prefix also finds names with an added ending, such as ".new" or ".old-" and a
    // suffix, so a leftover of a replacement shows up. Sorting makes the result independent of the
    // order in which the directory is listed.
    std::vector<std::string> found;
    for (const auto& item : list_directory(directory.path())) {
      if (item.path.string().starts_with("ZELTAR Setup.exe")) found.push_back(item.path.string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
};

TEST_F(BusyFiles, AMomentaryHoldIsWaitedFor) {
  {
    // The hold of 1000 ms has to end within the time the operation keeps trying, which the next
    // test requires to be at least 2 seconds. The block ends the helper before the file is read.
    HeldFile held(record, 1000);
    EXPECT_NO_THROW(write_file_atomically(record, "new"));
  }
  EXPECT_EQ(read_bytes(record), "new");
  {
    HeldFile held(archive, 1000);
    EXPECT_NO_THROW(move_file(partial, archive, true));
  }
  EXPECT_EQ(read_bytes(archive), "new archive");
  EXPECT_FALSE(path_exists(partial));
  {
    HeldFile held(program, 1000);
    EXPECT_NO_THROW(replace_file_in_use(new_program, program));
  }
  EXPECT_EQ(read_bytes(program), "new program");
  EXPECT_EQ(program_names(), std::vector<std::string>{"ZELTAR Setup.exe"});
}

TEST_F(BusyFiles, AHoldThatLastsFailsNamingTheFileAndMovesNothing) {

  // At 30 seconds the hold outlasts the 10 allowed below, so the call cannot succeed merely
  // because the helper let go.
  HeldFile held_record(record, 30000);
  double waited = seconds_of([&] {
    EXPECT_EQ(testing::failure_of([&] { write_file_atomically(record, "new"); }),
              "Cannot replace file: installation.json");
  });
  // At least 2 seconds shows that the write was tried over a period, and less than 10 that it gave
  // up before the hold ended.
  EXPECT_GE(waited, 2.0);
  EXPECT_LT(waited, 10.0);
  EXPECT_EQ(read_bytes(record), "old");

  HeldFile held_archive(archive, 30000);
  // What Windows itself answers a move onto the held file: a sharing
  // violation on Windows, a denial under Wine.
  ASSERT_FALSE(MoveFileExW(partial.c_str(), archive.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  // Taken at once, since later Windows calls overwrite the last error. move_file must report this
  // same code after its retries.
  const DWORD platform_answer = GetLastError();
  try {
    move_file(partial, archive, true);
    ADD_FAILURE() << "no failure";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(static_cast<DWORD>(error.code().value()), platform_answer) << error.what();
    EXPECT_EQ(error.code().category(), std::system_category()) << error.what();
    EXPECT_NE(std::string(error.what()).find("package.zip"), std::string::npos) << error.what();
  }
  EXPECT_EQ(read_bytes(archive), "old archive");
  EXPECT_EQ(read_bytes(partial), "new archive");

  HeldFile held_program(program, 30000);
  // A throwaway file finds out how the platform refuses a move onto the held program, without
  // putting new_program at stake. Its name begins like the program's, so it must be removed before
  // program_names() is compared at the end.
  fs::path probe = program;
  probe += ".probe";
  write_bytes(probe, "probe");
  ASSERT_FALSE(MoveFileExW(probe.c_str(), program.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  const DWORD program_answer = GetLastError();
  fs::remove(probe);
  try {
    replace_file_in_use(new_program, program);
    ADD_FAILURE() << "no failure";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(static_cast<DWORD>(error.code().value()), program_answer) << error.what();
    EXPECT_EQ(std::string(error.what()).find("filesystem error: copy_file: "), 0u) << error.what();
  }
  EXPECT_EQ(read_bytes(program), "old program");
  // Nothing half-done beside it: neither the copy nor a moved-aside original.
  EXPECT_EQ(program_names(), std::vector<std::string>{"ZELTAR Setup.exe"});
}

TEST_F(BusyFiles, LeftoversOfAnEarlierReplacementGoUnlessStillInUse) {
  fs::path stopped = program, moved_aside = program, in_use = program;
  stopped += ".new";
  moved_aside += ".old-0a1b2c";
  in_use += ".old-3d4e5f";
  for (const fs::path& leftover : {stopped, moved_aside, in_use}) write_bytes(leftover, "left");
  {
    // The held leftover must be passed over without a failure while the other two go. The block
    // then ends the helper, and the second call takes the last one, so the cleanup can be repeated
    // until nothing is left.
    HeldFile held(in_use, 30000);
    remove_replacement_leftovers(program);
  }
  EXPECT_EQ(program_names(),
            (std::vector<std::string>{"ZELTAR Setup.exe", "ZELTAR Setup.exe.old-3d4e5f"}));
  remove_replacement_leftovers(program);
  EXPECT_EQ(program_names(), std::vector<std::string>{"ZELTAR Setup.exe"});
  EXPECT_EQ(read_bytes(program), "old program");
}

// What is in the way for good is not waited for: the move fails at once
// with Windows' own answer and moves nothing.
TEST_F(BusyFiles, ADenialThatCannotClearFailsAtOnce) {
  // Each row puts something at the target that no waiting will remove: a folder with another
  // folder inside it, or a file marked read-only.
  const struct {
    const char* what;
    void (*put_in_way)(const fs::path& target);
    bool held;  // Wine refuses a read-only target only while it is held
  } cases[] = {
      {"a folder", [](const fs::path& target) { ensure_directories(target / "inside"); }, false},
      {"a read-only file",
       [](const fs::path& target) {
         write_bytes(target, "read-only");
         SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
       },
       true},
  };
  for (const auto& c : cases) {
    const fs::path target = directory.path() / ("in the way " + std::string(c.what));
    c.put_in_way(target);
    std::optional<HeldFile> held;
    if (c.held) held.emplace(target, 30000);
    // Keeps this value if the move succeeds, so the comparison with ERROR_ACCESS_DENIED then
    // fails.
    DWORD error = ERROR_SUCCESS;
    const double waited = seconds_of([&] {
      try {
        move_file(partial, target, true);
      } catch (const fs::filesystem_error& failure) {
        error = static_cast<DWORD>(failure.code().value());
        EXPECT_EQ(std::string(failure.what()).find("filesystem error: rename: "), 0u)
            << failure.what();
      }
    });
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
    // A lasting hold takes at least 2 seconds to be reported, so less than 1 shows that no such
    // waiting took place.
    EXPECT_LT(waited, 1.0) << c.what;
    EXPECT_EQ(read_bytes(partial), "new archive") << c.what;
    held.reset();
    // With the helper gone, the read-only mark is cleared so that it cannot hinder deleting the
    // temporary directory.
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

}  // namespace
}  // namespace zeltar
