#include "files/install_path.h"

#include <algorithm>

#include "base/failure.h"
#include "files/install_path_rules.h"
#include "files/windows_paths.h"
#include "trust/encodings.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

wchar_t ascii_lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c; }

std::wstring ascii_lowered(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), ascii_lower);
  return text;
}

}  // namespace

fs::path resolve_install_path(const fs::path& directory, const std::string& relative) {
  check_install_path_name(relative);
  const fs::path path(to_wide(relative));

  const fs::path base = weakly_canonical_path(fs::absolute(directory));
  const fs::path result = weakly_canonical_path(base / path);

  std::wstring base_prefix = ascii_lowered(base.native());
  if (!base_prefix.ends_with(L'\\')) base_prefix += L'\\';
  if (!ascii_lowered(result.native()).starts_with(base_prefix)) {
    throw Failure("Installation path escapes its directory");
  }
  return result;
}

}  // namespace zeltar
