#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeltar {

// How Windows compares the relative names of a package, in one place for the
// setup and the publisher's tool (portable): "\" is a separator like "/",
// runs of separators count as one, and letters are compared without case
// (ASCII, Latin-1 and Cyrillic, the letters whose upper case is one fixed
// offset away). Names are UTF-8 that passed the installation path rules.

// The parts of a relative name between separators, without empty ones.
std::vector<std::string_view> windows_name_parts(std::string_view relative);

// One part as Windows compares it: its letters in upper case.
std::string windows_folded_part(std::string_view part);

// The key under which Windows finds a name: folded parts joined by "/". Two
// names with one key are one file or folder on disk.
std::string windows_name_key(std::string_view relative);

bool same_windows_name(std::string_view a, std::string_view b);

// The folders a "/"-separated name lies in, outermost first: "a/b/c" gives
// "a" and "a/b".
std::vector<std::string_view> parent_folders(std::string_view name);

}  // namespace zeltar
