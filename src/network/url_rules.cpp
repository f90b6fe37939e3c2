#include "network/url_rules.h"

#include <optional>
#include <string_view>

#include "trust/utf8_validity.h"

namespace zeltar {
namespace {

constexpr std::size_t max_url_length = 8192;
constexpr std::string_view forbidden_bytes("\r\n\t ", 4);
constexpr std::string_view loopback_hosts[] = {"127.0.0.1", "localhost", "[::1]", "::1"};
constexpr unsigned max_port = 65535;

struct SplitUrl {
  bool https = false;
  std::string_view host;
  bool has_user_information = false;
};

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != lower[i]) return false;
  }
  return true;
}

// 1 to 65535 in decimal digits: what the platform's splitter takes for a port,
// less the empty and zero ports, which name no server of their own.
bool is_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= max_port;
}

// Scheme, host and whether user information is present; nothing when the
// URL is not http(s)://authority[path] with a well-formed host and port.
std::optional<SplitUrl> split_url(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  SplitUrl split;
  const std::string_view scheme = url.substr(0, scheme_end);
  if (equals_ignoring_ascii_case(scheme, "https")) {
    split.https = true;
  } else if (!equals_ignoring_ascii_case(scheme, "http")) {
    return std::nullopt;
  }
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    split.has_user_information = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  bool has_port = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    split.host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      has_port = true;
      port = rest.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    split.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      has_port = true;
      port = authority.substr(colon + 1);
    }
  }
  if (has_port && !is_port(port)) return std::nullopt;
  return split;
}

bool is_loopback_host(std::string_view host) {
  for (const std::string_view loopback : loopback_hosts) {
    if (host == loopback) return true;
  }
  return false;
}

}  // namespace

bool is_trusted_url(const std::string& url, bool allow_loopback_http) {
  if (url.size() > max_url_length) return false;
  if (url.find_first_of(forbidden_bytes) != std::string::npos) return false;
  // Text that the setup cannot convert for the platform is never requested.
  if (!is_valid_utf8(url)) return false;
  const std::optional<SplitUrl> split = split_url(url);
  if (!split || split->host.empty()) return false;
  if (split->has_user_information) return false;
  if (url.find('#') != std::string::npos) return false;
  if (split->https) return true;
  return allow_loopback_http && is_loopback_host(split->host);
}

bool targets_server(const std::string& url, const std::string& server) {
  const std::string prefix = server + "/";
  return url.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace zeltar
