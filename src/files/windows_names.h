#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeltar {

// How Windows compares the relative names of a package, in one place for the
// setup and the publisher's tool (portable): "\" is a separator like "/",
// runs of separators count as one, and names are compared unit by UTF-16
// unit in upper case: Unicode's simple upper case over the Basic Multilingual
// Plane, where no other letter becomes an ASCII one ("ı" and "ſ" are not "I"
// and "S"). A Windows volume keeps the upper-case table it was formatted
// with, and tables differ: the widest fold takes two names for one where any
// table does, the common fold only where every table does. Names are UTF-8
// that passed the installation path rules.
enum class NameFold { widest, common };

// The parts of a relative name between separators, without empty ones.
std::vector<std::string_view> windows_name_parts(std::string_view relative);

// One part as Windows compares it: in upper case.
std::string windows_folded_part(std::string_view part, NameFold fold = NameFold::widest);

// UTF-16 text, a path say, in upper case unit by unit.
std::wstring windows_folded_text(std::wstring_view text, NameFold fold);

// The key under which Windows may find a name: parts folded, joined by "/".
// Two names with one key in the widest fold may be one file or folder on
// disk; with one key in the common fold they are one on every disk.
std::string windows_name_key(std::string_view relative, NameFold fold = NameFold::widest);

// Whether some Windows volume takes the two names for one file.
bool same_windows_name(std::string_view a, std::string_view b);

// Whether every Windows volume does.
bool same_windows_name_everywhere(std::string_view a, std::string_view b);

// Whether every Windows volume takes two UTF-16 paths for one.
bool same_windows_path_everywhere(std::wstring_view a, std::wstring_view b);

// The folders a "/"-separated name lies in, outermost first: "a/b/c" gives
// "a" and "a/b".
std::vector<std::string_view> parent_folders(std::string_view name);

}  // namespace zeltar
