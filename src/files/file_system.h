#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <cstdint>
#include <string>
#include <vector>

#include "base/win32_handles.h"

namespace zeltar {

// The program's own file-system calls. They ask Windows directly, with paths
// in extended-length form so that nothing depends on the 260-character limit,
// and report failures as std::filesystem::filesystem_error that names the
// operation and carries the Windows error (system category). Messages show
// paths in their plain form.

// `path` as Windows' own file calls take it beyond 260 characters: absolute,
// normalised, backslash-separated, behind "\\?\" (or "\\?\UNC\").
std::wstring extended_length_path(const std::filesystem::path& path);

// The file system's own name for what the file handle is open on, through
// every link, in "\\?\" form; empty when it cannot tell (the thread's last
// error says why).
std::wstring final_path_by_handle(void* handle);

// `text` without the "\\?\" (or "\\?\UNC\") prefix, as users and callers know paths.
std::wstring without_verbatim_prefix(std::wstring text);

// What a file is opened for: to be read, while others may read and write
// it; or to be read and given another name through the handle
// (make_hard_link_to_open_file), which asks for the right to set its
// attributes as a link does, while others may also rename or delete it.
enum class Opening { read, read_and_link };

// `path` opened for what `opening` says; empty when it cannot be (the
// thread's last error says why). A directory is not opened: Windows refuses
// it without backup semantics.
unique_file open_for_reading(const std::filesystem::path& path,
                             Opening opening = Opening::read);

// A file open for reading, with the file system's own name for what was
// opened, through every link, in plain form.
struct OpenedFile {
  unique_file handle;
  std::filesystem::path final_path;
};

// open_for_reading with the name of what it reached: one open answers what a
// check needs, where the name leads and the bytes. Raises the filesystem
// error of "open".
OpenedFile open_file_for_reading(const std::filesystem::path& path,
                                 Opening opening = Opening::read);

// Raises the filesystem error of `operation` for `path` with the calling
// thread's last Windows error, or with `error`.
[[noreturn]] void throw_file_error(const char* operation, const std::filesystem::path& path);
[[noreturn]] void throw_file_error(const char* operation, const std::filesystem::path& path,
                                   unsigned long error);
[[noreturn]] void throw_file_error(const char* operation, const std::filesystem::path& from,
                                   const std::filesystem::path& to, unsigned long error);

// Removes `path` and, when it is a directory, everything below it. A link or
// junction is removed itself and never entered, so nothing outside the tree is
// touched. A missing `path` is no error.
void remove_tree(const std::filesystem::path& path);

// `path` made absolute (the current directory's drive and directory), in
// plain form. Raises the filesystem error of "absolute".
std::filesystem::path absolute_path(const std::filesystem::path& path);

// Creates `path` and its missing parents; an existing directory is fine.
// Raises the filesystem error of "create_directories".
void ensure_directories(const std::filesystem::path& path);

// The directories one writer of a tree has made or found, so that each is
// asked of the file system once, not once per file below it.
class MadeDirectories {
 public:
  void make(const std::filesystem::path& directory) {
    if (made_.contains(directory)) return;
    ensure_directories(directory);
    made_.insert(directory);
  }

 private:
  std::set<std::filesystem::path> made_;
};

enum class FileKind { none, file, directory };

// What is at `path`, following links; `none` when nothing is there. Other
// failures raise the filesystem error of "status".
FileKind file_kind(const std::filesystem::path& path);

// The size of the file at `path`. Raises the filesystem error of "file_size".
std::uint64_t size_of_file(const std::filesystem::path& path);

// Removes the file at `path`; a missing one is no error. Raises the
// filesystem error of "remove".
void remove_file(const std::filesystem::path& path);

// Bytes available to the caller on the volume of `path`. Raises the
// filesystem error of "space".
std::uint64_t available_bytes(const std::filesystem::path& path);

// Moves `from` to `to`, replacing a file there when `replace` is set, and
// returns once the move is on disk. While another process holds either
// without delete sharing, as virus scanners do for a moment after a file was
// written, or `to` is a file waiting to be deleted, it waits and tries again
// for a few seconds. Any other refusal (a folder or read-only file in the
// way, missing rights) cannot clear by waiting and fails at once. Failures
// raise the filesystem error of "rename" with Windows' own error; either way
// nothing is half moved.
void move_file(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);

// Whether a move onto `target` that Windows refused with `error` met a hold
// that clears by itself: another process holding a file, or `target` being
// an ordinary file that is waiting to be deleted. Wine answers a move onto a
// held file with a denial, so a denial is judged by what is at `target`.
bool is_busy_error(unsigned long error, const std::filesystem::path& target);

// A new directory that no other process can remove, empty or rename while
// this object holds it: it is held open without delete sharing.
class HeldDirectory {
 public:
  // Creates `path`, whose parent must exist. Raises the filesystem error of
  // "create_directory", also when something is there already.
  explicit HeldDirectory(const std::filesystem::path& path);

  // Lets go of the directory and moves it to `to`, where nothing may be yet,
  // as move_file does. Raises the filesystem error of "rename".
  void move_to(const std::filesystem::path& to);

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  unique_file handle_;
};

// Whether a Windows error means "this item is not there": no such file or
// no such folder on the way.
bool is_not_found_error(unsigned long error);

// Every item below `root`, depth first, parents before their contents, as
// paths below `root` with their attributes; links are listed, never entered.
// Raises the filesystem error of "directory_iterator".
struct TreeItem {
  std::filesystem::path path;
  unsigned long attributes;
  bool directory;
  bool reparse_point;  // a link or junction, as far as the platform tells
};
std::vector<TreeItem> list_tree(const std::filesystem::path& root);
// The items directly in `directory`, as list_tree names them.
std::vector<TreeItem> list_directory(const std::filesystem::path& directory);

// Whether something is at `path` (following links). Failures other than "not
// there" raise the filesystem error of "exists".
bool path_exists(const std::filesystem::path& path);

// Whether both paths name one file. Raises the filesystem error of
// "equivalent" when either cannot be opened.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Makes `link` a second name of the file `file` is open on (a hard link: one
// file, one set of bytes, times and attributes, under both names), whatever
// its other names lead to by now: no name is looked up. `file` must be open
// as Opening::read_and_link, and nothing may be at `link`. False when the
// volume or the file refuses it (no hard links there, another volume, too
// many names already); the thread's last error says why.
bool make_hard_link_to_open_file(const std::filesystem::path& link, void* file);

// How many names the file `file` is open on has. Raises the filesystem error
// of "stat" with `shown`.
std::uint32_t name_count(void* file, const std::filesystem::path& shown);

// Puts a copy of `source` at `target`, also while `target` is a running
// program, which Windows lets move but not overwrite: the copy is written
// beside it, a busy target is moved aside, the copy moved in. What was moved
// aside is removed now or, while it still runs, by a later call. While
// another process holds `target` without delete sharing it waits and tries
// again for a few seconds, as move_file does. Failures raise the filesystem
// error of "copy_file" and leave `target` as it was, with nothing beside it.
void replace_file_in_use(const std::filesystem::path& source,
                         const std::filesystem::path& target);

// Removes what an earlier replace_file_in_use of `target` left beside it: a
// copy never moved in (that run was stopped) and what was moved aside and no
// longer runs. Whatever cannot be removed yet stays for a later call.
void remove_replacement_leftovers(const std::filesystem::path& target);

// When `target` is missing because a replace_file_in_use of it was stopped
// between its two moves (the original moved aside, the copy not yet moved
// in), puts one of them back under its name: the copy when `whole_copy`
// accepts it (a copy cut off while it was written must not be), else a file
// that was moved aside, each of which was once `target` itself. Returns
// whether it put one back; with `target` present it does nothing. Failures
// raise the filesystem error of "rename" and leave both where they were.
bool restore_interrupted_replacement(
    const std::filesystem::path& target,
    const std::function<bool(const std::filesystem::path& copy)>& whole_copy);

}  // namespace zeltar
