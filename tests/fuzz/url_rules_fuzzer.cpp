// The URL rule both programs apply before anything is requested, and the rule
// that decides whether credentials may go to a URL. Input: a flag byte, then
// the URL. An accepted URL is split here, by the rule's own description, and
// judged piece by piece; it is then put together again with pieces changed
// that must not matter (the scheme's letter case, the path, a port of the
// same number) and with pieces that must (user information, a fragment, a
// port out of range, no host), and each must get the verdict that follows.

#include <optional>

#include "fuzz_support.h"
#include "network/url_rules.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

namespace {

struct Pieces {
  std::string scheme;     // as written
  std::string authority;  // between "://" and the first of "/?#"
  std::string host;
  std::optional<std::string> port;  // the digits after the host's ':'
  std::string rest;                 // path, query and fragment
};

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::optional<Pieces> split(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  Pieces pieces;
  pieces.scheme = url.substr(0, scheme_end);
  const std::size_t authority_end = url.find_first_of("/?#", scheme_end + 3);
  pieces.authority = url.substr(scheme_end + 3, authority_end == std::string::npos
                                                    ? std::string::npos
                                                    : authority_end - scheme_end - 3);
  pieces.rest = authority_end == std::string::npos ? "" : url.substr(authority_end);
  std::size_t port_colon = std::string::npos;
  if (pieces.authority.starts_with('[')) {
    const std::size_t close = pieces.authority.find(']');
    if (close != std::string::npos && close + 1 < pieces.authority.size()) port_colon = close + 1;
  } else {
    port_colon = pieces.authority.find(':');
  }
  pieces.host = pieces.authority.substr(0, port_colon);
  if (port_colon != std::string::npos) pieces.port = pieces.authority.substr(port_colon + 1);
  return pieces;
}

std::string join(const Pieces& pieces) {
  return pieces.scheme + "://" + pieces.host + (pieces.port ? ":" + *pieces.port : "") +
         pieces.rest;
}

// Well-formed UTF-8 by its definition: shortest forms, no surrogates, at
// most U+10FFFF.
bool is_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    std::uint32_t code = byte;
    if (byte >= 0xf0) {
      length = 4;
      code = byte & 0x07;
    } else if (byte >= 0xe0) {
      length = 3;
      code = byte & 0x0f;
    } else if (byte >= 0xc0) {
      length = 2;
      code = byte & 0x1f;
    } else if (byte >= 0x80) {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

bool is_loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

void check_accepted(const std::string& url, bool loopback_http) {
  ZELTAR_FUZZ_EXPECT(url.size() <= 8192, url);
  ZELTAR_FUZZ_EXPECT(url.find_first_of(std::string("\r\n\t ", 4)) == std::string::npos, url);
  ZELTAR_FUZZ_EXPECT(url.find('#') == std::string::npos, url);
  ZELTAR_FUZZ_EXPECT(is_utf8(url), url);
  const std::optional<Pieces> pieces = split(url);
  ZELTAR_FUZZ_EXPECT(pieces.has_value(), url);
  const std::string scheme = lower(pieces->scheme);
  ZELTAR_FUZZ_EXPECT(scheme == "https" || (scheme == "http" && loopback_http), url);
  ZELTAR_FUZZ_EXPECT(pieces->authority.find('@') == std::string::npos, url);
  ZELTAR_FUZZ_EXPECT(!pieces->host.empty(), url);
  if (scheme == "http") ZELTAR_FUZZ_EXPECT(is_loopback(pieces->host), url);
  if (pieces->host.starts_with('[')) ZELTAR_FUZZ_EXPECT(pieces->host.ends_with(']'), url);
  if (pieces->port) {
    const std::string& port = *pieces->port;
    ZELTAR_FUZZ_EXPECT(!port.empty() && port.size() <= 5, url);
    ZELTAR_FUZZ_EXPECT(port.find_first_not_of("0123456789") == std::string::npos, url);
    const unsigned long number = std::stoul(port);
    ZELTAR_FUZZ_EXPECT(number >= 1 && number <= 65535, url);
  }
  ZELTAR_FUZZ_EXPECT(join(*pieces) == url, url);

  // Pieces that do not change the verdict.
  const auto same = [&](Pieces changed, const char* what) {
    ZELTAR_FUZZ_EXPECT(is_trusted_url(join(changed), loopback_http), std::string(what) + ": " + url);
  };
  Pieces changed = *pieces;
  changed.scheme = lower(pieces->scheme);
  same(changed, "scheme in lower case");
  changed.scheme = scheme == "https" ? "HTTPS" : "HTTP";
  same(changed, "scheme in upper case");
  changed = *pieces;
  changed.rest = "/";
  same(changed, "another path");
  changed.rest = "";
  same(changed, "no path");
  changed.rest = "/files/a.zip?x=1";
  same(changed, "a path and a query");
  changed = *pieces;
  changed.port.reset();
  same(changed, "no port");
  if (pieces->port) {
    changed.port = std::to_string(std::stoul(*pieces->port));
    same(changed, "the port without leading zeros");
  }
  changed = *pieces;
  changed.scheme = "https";
  same(changed, "https instead");
  ZELTAR_FUZZ_EXPECT(is_trusted_url(url, true), "refused once loopback http is allowed: " + url);

  // Pieces that do.
  const auto refused = [&](Pieces changed, const char* what) {
    ZELTAR_FUZZ_EXPECT(!is_trusted_url(join(changed), true), std::string(what) + ": " + url);
  };
  changed = *pieces;
  changed.host = "user@" + pieces->host;
  refused(changed, "user information");
  changed = *pieces;
  changed.rest += "#top";
  refused(changed, "a fragment");
  for (const char* port : {"0", "65536", "", "99999", "443x", "-1"}) {
    changed = *pieces;
    changed.port = port;
    refused(changed, "a port out of range");
  }
  changed = *pieces;
  changed.host.clear();
  changed.port.reset();
  refused(changed, "no host");
  changed = *pieces;
  changed.scheme = "ftp";
  refused(changed, "another scheme");
  changed = *pieces;
  changed.scheme = "http";
  if (!is_loopback(pieces->host)) refused(changed, "plain http elsewhere");
  ZELTAR_FUZZ_EXPECT(!is_trusted_url("http" + url.substr(pieces->scheme.size()), false),
                     "plain http without leave: " + url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool loopback_http = (data[0] & 1) != 0;
  const std::string url = as_text(data + 1, size - 1);
  if (is_trusted_url(url, loopback_http)) check_accepted(url, loopback_http);

  // Credentials go below the server, byte for byte: the server, "/" and
  // anything, whatever the URL rule makes of it.
  const std::size_t cut = (data[0] >> 1) % (url.size() + 1);
  const std::string server = url.substr(0, cut), rest = url.substr(cut);
  ZELTAR_FUZZ_EXPECT(targets_server(server + "/" + rest, server), server);
  ZELTAR_FUZZ_EXPECT(targets_server(url, server) == (rest.starts_with('/')), server + " | " + rest);
  ZELTAR_FUZZ_EXPECT(!targets_server(server, server), server);
  return 0;
}
