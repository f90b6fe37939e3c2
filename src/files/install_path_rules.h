#pragma once

#include <string>

namespace zeltar {

// The rules a relative UTF-8 name must meet before it may become a path below
// a directory: length, no drive or stream colon, no NUL, valid UTF-8, not
// rooted, and plain components that Windows reads as written (no "." or "..",
// no trailing dot or space, none of <>"|?* or control characters, no device
// names). Separators are "/" and "\". Raises the installation path failures.
// Portable, so that the publisher's tool refuses exactly what the setup does.
void check_install_path_name(const std::string& relative);

}  // namespace zeltar
