#pragma once

#include <filesystem>
#include <system_error>

namespace zeltar {

// MinGW's standard library does not know reparse points: its symlink_status
// never reports a link and its weakly_canonical does not follow links or
// junctions. These ask Windows itself and mean what the standard operations
// mean on Windows.

// Whether the item itself (not what it leads to) is a symbolic link, junction
// or other reparse point. A missing item is none. Other failures raise the
// filesystem error of "symlink_status", or set `error` in the second form.
bool is_reparse_point(const std::filesystem::path& path);
bool is_reparse_point(const std::filesystem::path& path, std::error_code& error) noexcept;

// The absolute form of `path` whose existing leading part is resolved by the
// file system (links, junctions, short names, letter case) and whose rest is
// normalised lexically. Failures raise the filesystem error of "weakly_canonical".
std::filesystem::path weakly_canonical_path(const std::filesystem::path& path);

}  // namespace zeltar
