#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace zeltar {

// What the file system says of one file: enough to tell, without reading a
// byte, that it is still the very file a writer left.
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t last_write = 0;  // 100-ns units, as Windows keeps it
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path`, as the file system keeps it. Raises the
// filesystem error of "stat".
FileStamp stamp_at(const std::filesystem::path& path);

// The stamp of an open file, asked of the file itself. Raises the filesystem
// error of "stat".
FileStamp stamp_of_open_file(HANDLE file);

// Stamps the file a writer is about to close. Its last-write time is set
// one unit before the file system's own: every later write is stamped with
// the time of that write or later (also one in the same tick of a coarse
// clock), so no later write leaves this time behind, and Windows keeps a
// time set through the handle when the handle closes instead of setting it
// again. Raises the filesystem error of "stat".
FileStamp stamp_closing_writer(HANDLE file);

// The files a writer of a tree wrote, each with the SHA-256 of the bytes it
// wrote and its stamp when it let go: the digests the receipt records, which
// hold as long as the stamps do. Names are compared as Windows compares them,
// so of two writes of one file the last counts.
class WrittenTree {
 public:
  struct File {
    std::string sha256;
    FileStamp stamp;
  };

  void record(std::string_view relative, File file);

  // The digest of the file `relative`, at `path`, when it is still the one
  // written there: its stamp as the file system keeps it now, and no folder
  // or link in its place; otherwise "Launcher files changed on disk during
  // installation". Each file is confirmed once.
  const std::string& confirm(std::string_view relative, const std::filesystem::path& path);

  // "Launcher files changed on disk during installation" unless every
  // written file has been confirmed: none has gone.
  void check_all_confirmed() const;

  // The files confirmed, each under the name it was confirmed by.
  std::map<std::string, File> confirmed() const;

  std::size_t size() const noexcept { return files_.size(); }

 private:
  struct Entry {
    File file;
    bool confirmed = false;
    std::string confirmed_as{};
  };
  std::map<std::string, Entry> files_;  // by windows_name_key
};

}  // namespace zeltar
