#pragma once

#include <cstddef>

namespace zeltar {

// One mapping of the upper-case table by which Windows compares names, unit
// by UTF-16 unit. The table is generated at build time from the Unicode
// Character Database (cmake/make_windows_upper_case.py) and sorted by `from`;
// a unit it does not list is its own upper case.
struct WindowsUpperCase {
  char16_t from;
  char16_t to;
  // False where the upper-case tables of Windows volumes (and Wine's) differ:
  // only the widest of them folds `from`.
  bool in_every_table;
};

extern const WindowsUpperCase windows_upper_case[];
extern const std::size_t windows_upper_case_size;
extern const char windows_upper_case_unicode_version[];

}  // namespace zeltar
