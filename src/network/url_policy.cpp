#include "network/url_policy.h"

#include <windows.h>
#include <winhttp.h>

#include <string_view>

#include "trust/configuration.h"
#include "trust/encodings.h"

namespace zeltar {
namespace {

constexpr std::size_t max_url_length = 8192;
constexpr std::string_view forbidden_bytes("\r\n\t ", 4);
constexpr std::wstring_view loopback_hosts[] = {L"127.0.0.1", L"localhost", L"[::1]", L"::1"};

bool is_loopback_host(std::wstring_view host) {
  for (const std::wstring_view loopback : loopback_hosts) {
    if (host == loopback) return true;
  }
  return false;
}

}  // namespace

bool is_trusted_url(const std::string& url, bool allow_loopback_http) {
  if (url.size() > max_url_length) return false;
  if (url.find_first_of(forbidden_bytes) != std::string::npos) return false;
  try {
    const std::wstring wide = to_wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUserNameLength = static_cast<DWORD>(-1);
    parts.dwPasswordLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
    if (parts.dwHostNameLength == 0) return false;
    if (parts.dwUserNameLength != 0 || parts.dwPasswordLength != 0) return false;
    if (url.find('#') != std::string::npos) return false;
    if (parts.nScheme == INTERNET_SCHEME_HTTPS) return true;
    if (parts.nScheme != INTERNET_SCHEME_HTTP || !allow_loopback_http) return false;
    return is_loopback_host(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));
  } catch (...) {
    return false;
  }
}

bool targets_configured_server(const std::string& url) {
  return targets_server(url, embedded_configuration().at("server").get<std::string>());
}

bool targets_server(const std::string& url, const std::string& server) {
  const std::string prefix = server + "/";
  return url.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace zeltar
