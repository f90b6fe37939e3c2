#include "trust/encodings.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <limits>

#include "base/failure.h"
#include "trust/lower_hex.h"

namespace zeltar {
namespace {

constexpr std::size_t max_base64url_length = 8'000'000;

bool is_base64url_plain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

Bytes decode_base64url(const std::string& text) {
  const std::size_t n = text.size();
  if (n == 0 || n > max_base64url_length || n % 4 == 1) throw Failure("Invalid encoded data");

  std::string standard = text;
  for (char& c : standard) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    } else if (!is_base64url_plain(c)) {
      throw Failure("Invalid encoded data");
    }
  }
  standard.append((4 - n % 4) % 4, '=');

  const auto length = static_cast<DWORD>(standard.size());
  DWORD size = 0;
  if (!CryptStringToBinaryA(standard.data(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                            nullptr)) {
    throw Failure("Invalid base64 data");
  }
  Bytes bytes(size);
  if (!CryptStringToBinaryA(standard.data(), length, CRYPT_STRING_BASE64, bytes.data(), &size,
                            nullptr, nullptr)) {
    throw Failure("Invalid base64 data");
  }
  bytes.resize(size);
  return bytes;
}

std::string to_utf8(const std::wstring& text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw Failure("Invalid Unicode text");
  }
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr,
                                       0, nullptr, nullptr);
  if (size == 0) throw Failure("Invalid Unicode text");
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, result.data(), size,
                      nullptr, nullptr);
  return result;
}

namespace {

std::wstring utf8_to_wide(const std::string& text, DWORD flags, const char* failure) {
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw Failure(failure);
  }
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, flags, text.data(), length, nullptr, 0);
  if (size == 0) throw Failure(failure);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, flags, text.data(), length, result.data(), size);
  return result;
}

// Replaces unpaired surrogates so that the strict encoder accepts the text.
std::wstring repair_surrogates(std::wstring text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        ++i;
      } else {
        text[i] = 0xFFFD;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      text[i] = 0xFFFD;
    }
  }
  return text;
}

}  // namespace

std::wstring to_wide(const std::string& text) {
  return utf8_to_wide(text, MB_ERR_INVALID_CHARS, "Invalid UTF-8 text");
}

std::wstring to_wide_lenient(const std::string& text) {
  return repair_surrogates(utf8_to_wide(text, 0, "Invalid UTF-8 text"));
}

std::string to_valid_utf8(const std::string& text) { return to_utf8(to_wide_lenient(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return to_utf8(path.native()); }

std::string to_hex(const Bytes& bytes) { return lower_hex(bytes.data(), bytes.size()); }

Bytes random_bytes(std::uint64_t count) {
  if (count > std::numeric_limits<ULONG>::max()) throw Failure("Secure random generator unavailable");
  Bytes bytes(static_cast<std::size_t>(count), 0);
  if (count == 0) return bytes;
  const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) throw Failure("Secure random generator unavailable");
  return bytes;
}

}  // namespace zeltar
