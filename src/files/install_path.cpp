#include "files/install_path.h"

#include <algorithm>

#include "base/failure.h"
#include "files/file_system.h"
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

fs::path checked_relative_path(const std::string& relative) {
  check_install_path_name(relative);
  return fs::path(to_wide(relative));
}

}  // namespace

InstallPathGate::InstallPathGate(const fs::path& directory)
    : base_(weakly_canonical_path(absolute_path(directory))),
      base_prefix_(ascii_lowered(base_.native())) {
  if (!base_prefix_.ends_with(L'\\')) base_prefix_ += L'\\';
}

fs::path InstallPathGate::resolve(const std::string& relative) const {
  return contain(checked_relative_path(relative));
}

fs::path InstallPathGate::admit_resolved(const std::string& relative, fs::path resolved) const {
  checked_relative_path(relative);
  return inside_or_refuse(std::move(resolved));
}

fs::path InstallPathGate::contain(const fs::path& relative) const {
  return inside_or_refuse(weakly_canonical_path(base_ / relative));
}

fs::path InstallPathGate::inside_or_refuse(fs::path resolved) const {
  if (!ascii_lowered(resolved.native()).starts_with(base_prefix_)) {
    throw Failure("Installation path escapes its directory");
  }
  return resolved;
}

fs::path resolve_install_path(const fs::path& directory, const std::string& relative) {
  // The name's own checks come before the directory is looked at.
  const fs::path path = checked_relative_path(relative);
  return InstallPathGate(directory).contain(path);
}

}  // namespace zeltar
