#include "files/install_path.h"

#include <algorithm>
#include <string_view>

#include "base/failure.h"
#include "files/file_system.h"
#include "files/windows_paths.h"
#include "trust/encodings.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr std::size_t max_relative_path_bytes = 4096;

void check_text(const std::string& relative) {
  if (relative.empty() || relative.size() > max_relative_path_bytes ||
      relative.find(':') != std::string::npos || relative.find('\0') != std::string::npos) {
    throw Failure("Invalid installation path");
  }
}

void check_root(const fs::path& path) {
  const std::wstring& text = path.native();
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory() ||
      text.front() == L'\\' || text.front() == L'/') {
    throw Failure("Absolute installation paths are forbidden");
  }
}

wchar_t ascii_upper(wchar_t c) { return c >= L'a' && c <= L'z' ? c - (L'a' - L'A') : c; }
wchar_t ascii_lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c; }

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices whatever extension follows.
bool is_reserved_device_name(const std::wstring& element) {
  std::wstring stem = element.substr(0, element.find(L'.'));
  std::transform(stem.begin(), stem.end(), stem.begin(), ascii_upper);
  if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL") return true;
  return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
         stem[3] >= L'1' && stem[3] <= L'9';
}

void check_element(const std::wstring& element) {
  if (element.empty() || element == L"." || element == L".." || element.back() == L'.' ||
      element.back() == L' ' || element.find_first_of(L"<>\"|?*") != std::wstring::npos) {
    throw Failure("Invalid installation path component");
  }
  if (std::any_of(element.begin(), element.end(), [](wchar_t c) { return c < 0x20; })) {
    throw Failure("Invalid installation path character");
  }
  if (is_reserved_device_name(element)) throw Failure("Reserved Windows path");
}

std::wstring ascii_lowered(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), ascii_lower);
  return text;
}

}  // namespace

fs::path resolve_install_path(const fs::path& directory, const std::string& relative) {
  check_text(relative);
  const fs::path path(to_wide(relative));
  check_root(path);
  for (const fs::path& element : path) check_element(element.native());

  const fs::path base = weakly_canonical_path(absolute_path(directory));
  const fs::path result = weakly_canonical_path(base / path);

  std::wstring base_prefix = ascii_lowered(base.native());
  if (!base_prefix.ends_with(L'\\')) base_prefix += L'\\';
  if (!ascii_lowered(result.native()).starts_with(base_prefix)) {
    throw Failure("Installation path escapes its directory");
  }
  return result;
}

}  // namespace zeltar
