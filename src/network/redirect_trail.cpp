#include "network/redirect_trail.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "base/failure.h"

namespace zeltar {
namespace {

// The five components of RFC 3986 appendix B; absent ones stay empty optionals.
struct UrlParts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

UrlParts split_url(const std::string& text) {
  UrlParts parts;
  std::size_t at = 0;
  const std::size_t scheme_end = text.find_first_of(":/?#");
  if (scheme_end != std::string::npos && scheme_end > 0 && text[scheme_end] == ':') {
    parts.scheme = text.substr(0, scheme_end);
    at = scheme_end + 1;
  }
  if (text.compare(at, 2, "//") == 0) {
    const std::size_t end = std::min(text.find_first_of("/?#", at + 2), text.size());
    parts.authority = text.substr(at + 2, end - at - 2);
    at = end;
  }
  const std::size_t path_end = std::min(text.find_first_of("?#", at), text.size());
  parts.path = text.substr(at, path_end - at);
  at = path_end;
  if (at < text.size() && text[at] == '?') {
    const std::size_t end = std::min(text.find('#', at), text.size());
    parts.query = text.substr(at + 1, end - at - 1);
    at = end;
  }
  if (at < text.size() && text[at] == '#') parts.fragment = text.substr(at + 1);
  return parts;
}

std::string join_url(const UrlParts& parts) {
  std::string text;
  if (parts.scheme) text += *parts.scheme + ":";
  if (parts.authority) text += "//" + *parts.authority;
  text += parts.path;
  if (parts.query) text += "?" + *parts.query;
  if (parts.fragment) text += "#" + *parts.fragment;
  return text;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input == "/.." ? "/" : input.substr(3);
      const std::size_t last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      const std::size_t next = input.find('/', 1);
      const std::size_t length = next == std::string::npos ? input.size() : next;
      output += input.substr(0, length);
      input.erase(0, length);
    }
  }
  return output;
}

// RFC 3986 section 5.2.3.
std::string merge_paths(const UrlParts& base, const std::string& reference_path) {
  if (base.authority && base.path.empty()) return "/" + reference_path;
  const std::size_t last = base.path.rfind('/');
  if (last == std::string::npos) return reference_path;
  return base.path.substr(0, last + 1) + reference_path;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character and its percent-escape name the same resource (RFC 3986
// section 6.2.2), so escapes are decoded, except those of `kept`: delimiters
// whose escape means something else than the character itself. Kept escapes
// are written with upper-case digits.
std::string normalise_escapes(const std::string& text, std::string_view kept) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
    if (low < 0) {
      result += text[i];
      continue;
    }
    const char decoded = static_cast<char>(high * 16 + low);
    if (kept.find(decoded) != std::string_view::npos) {
      result += '%';
      result += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
      result += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2])));
    } else {
      result += decoded;
    }
    i += 2;
  }
  return result;
}

constexpr std::string_view path_delimiters = "/?#%";
constexpr std::string_view query_delimiters = "/?#%&=+;";

std::string comparable_authority(const std::string& scheme, std::string authority) {
  authority = lower(std::move(authority));
  const std::string default_port = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
  if (!default_port.empty() && authority.ends_with(default_port)) {
    authority.erase(authority.size() - default_port.size());
  } else if (authority.ends_with(":")) {
    authority.pop_back();
  }
  return authority;
}

bool is_http_scheme(const std::string& url) {
  return lower(split_url(url).scheme.value_or("")) == "http";
}

bool is_https_scheme(const std::string& url) {
  return lower(split_url(url).scheme.value_or("")) == "https";
}

}  // namespace

std::string resolve_url_reference(const std::string& base_text, const std::string& reference_text) {
  const UrlParts base = split_url(base_text);
  const UrlParts reference = split_url(reference_text);
  UrlParts target;
  if (reference.scheme) {
    target = reference;
    target.path = remove_dot_segments(reference.path);
  } else {
    target.scheme = base.scheme;
    if (reference.authority) {
      target.authority = reference.authority;
      target.path = remove_dot_segments(reference.path);
      target.query = reference.query;
    } else {
      target.authority = base.authority;
      if (reference.path.empty()) {
        target.path = base.path;
        target.query = reference.query ? reference.query : base.query;
      } else {
        target.path = remove_dot_segments(reference.path.starts_with("/")
                                              ? reference.path
                                              : merge_paths(base, reference.path));
        target.query = reference.query;
      }
    }
    target.fragment = reference.fragment;
  }
  return join_url(target);
}

bool same_resource(const std::string& a_text, const std::string& b_text) {
  const UrlParts a = split_url(a_text);
  const UrlParts b = split_url(b_text);
  const std::string scheme = lower(a.scheme.value_or(""));
  if (scheme != lower(b.scheme.value_or(""))) return false;
  if (comparable_authority(scheme, a.authority.value_or("")) !=
      comparable_authority(scheme, b.authority.value_or(""))) {
    return false;
  }
  const auto path = [](const UrlParts& parts) {
    const std::string path = normalise_escapes(parts.path, path_delimiters);
    return path.empty() ? std::string("/") : remove_dot_segments(path);
  };
  return path(a) == path(b) && normalise_escapes(a.query.value_or(""), query_delimiters) ==
                                   normalise_escapes(b.query.value_or(""), query_delimiters);
}

RedirectTrail::RedirectTrail(std::string request_url, bool follows_redirects)
    : current_(std::move(request_url)), follows_redirects_(follows_redirects) {}

void RedirectTrail::follow(const std::string& location) noexcept {
  if (!follows_redirects_) return;
  try {
    std::string next = resolve_url_reference(current_, location);
    // The platform declines to follow from https to http; the answer then
    // comes from where the trail already is.
    if (is_https_scheme(current_) && is_http_scheme(next)) return;
    current_ = std::move(next);
  } catch (...) {
    lost_ = true;
  }
}

std::string RedirectTrail::final_url(const std::optional<std::string>& reported) const {
  if (reported) {
    if (!lost_ && !same_resource(current_, *reported)) throw Failure("Cannot verify redirect");
    return *reported;
  }
  if (lost_) throw Failure("Cannot verify redirect");
  return current_;
}

}  // namespace zeltar
