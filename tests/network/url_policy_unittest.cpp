#include "network/url_policy.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "trust/configuration.h"
#include "trust/encodings.h"
#include "trust/utf8_validity.h"

namespace zeltar {
namespace {

struct TrustCase {
  std::string url;
  bool trusted_in_production;
  bool trusted_in_development;
};

void PrintTo(const TrustCase& c, std::ostream* out) { *out << '"' << c.url << '"'; }

class IsTrustedUrl : public ::testing::TestWithParam<TrustCase> {};

TEST_P(IsTrustedUrl, JudgesTheUrl) {
  const TrustCase& c = GetParam();
  EXPECT_EQ(is_trusted_url(c.url, false), c.trusted_in_production) << c.url;
  EXPECT_EQ(is_trusted_url(c.url, true), c.trusted_in_development) << c.url;
}

const TrustCase trust_cases[] = {
        TrustCase{"https://downloads.example/a.zip", true, true},
        TrustCase{"https://downloads.example", true, true},
        TrustCase{"https://downloads.example:8443/a?x=1&y=2", true, true},
        TrustCase{"HTTPS://downloads.example/a", true, true},
        TrustCase{"http://downloads.example/a.zip", false, false},
        TrustCase{"http://127.0.0.1/a", false, true},
        TrustCase{"http://127.0.0.1:48080/a", false, true},
        TrustCase{"http://localhost/a", false, true},
        TrustCase{"http://localhost:48080", false, true},
        TrustCase{"http://[::1]/a", false, true},
        TrustCase{"http://[::1]:48080/a", false, true},
        TrustCase{"https://[2001:db8::1]:8443/a", true, true},
        TrustCase{"http://[::2]/a", false, false},
        TrustCase{"http://[::1/a", false, false},
        TrustCase{"http://[::1]x/a", false, false},
        TrustCase{"http://::1/a", false, false},
        TrustCase{"https://downloads.example:65535/a", true, true},
        TrustCase{"https://downloads.example:65536/a", false, false},
        TrustCase{"https://downloads.example:70000/a", false, false},
        TrustCase{"https://downloads.example:99999", false, false},
        TrustCase{"https://downloads.example:123456/a", false, false},
        TrustCase{"http://127.0.0.1:70000/a", false, false},
        TrustCase{"http://[::1]:65536/a", false, false},
        TrustCase{"https://downloads.example:0/a", false, false},
        TrustCase{"https://downloads.example:/a", false, false},
        TrustCase{"https://downloads.example:44x3/a", false, false},
        TrustCase{"https://downloads.example:443:443/a", false, false},
        TrustCase{"http://LOCALHOST/a", false, false},
        TrustCase{"http://127.0.0.2/a", false, false},
        TrustCase{"http://localhost.example/a", false, false},
        TrustCase{"https://user@downloads.example/a", false, false},
        TrustCase{"https://user:secret@downloads.example/a", false, false},
        TrustCase{"http://user@127.0.0.1/a", false, false},
        TrustCase{"https://@downloads.example/a", false, false},
        TrustCase{"https://downloads.example/a@b", true, true},
        TrustCase{"https://downloads.example/a#part", false, false},
        TrustCase{"https://downloads.example/a?x=1#", false, false},
        TrustCase{"https://downloads.example/a b", false, false},
        TrustCase{"https://downloads.example/a\tb", false, false},
        TrustCase{"https://downloads.example/a\r\nX-Injected: 1", false, false},
        TrustCase{"https://downloads.example/a\n", false, false},
        TrustCase{" https://downloads.example/a", false, false},
        TrustCase{"ftp://downloads.example/a", false, false},
        TrustCase{"file:///C:/Windows/win.ini", false, false},
        TrustCase{"downloads.example/a", false, false},
        TrustCase{"https:///a", false, false},
        TrustCase{"", false, false},
        TrustCase{"https://downloads.example/\xff\xfe", false, false},
        TrustCase{"https://downloads.example/\xc3", false, false},
        TrustCase{"https://downloads.example/\xd0\xbb\xd0\xb0\xd1\x83\xd0\xbd\xd1\x87\xd0\xb5\xd1\x80",
                  true, true}};

INSTANTIATE_TEST_SUITE_P(Table, IsTrustedUrl, ::testing::ValuesIn(trust_cases));

// The platform's own splitter (WinHttpCrackUrl), asked what the rule asks of
// a split: scheme, host and user information.
std::optional<bool> platform_verdict(const std::string& url, bool allow_loopback_http) {
  const std::wstring wide = to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUserNameLength =
      parts.dwPasswordLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
  if (parts.dwHostNameLength == 0 || parts.dwUserNameLength != 0 || parts.dwPasswordLength != 0 ||
      url.find('#') != std::string::npos) {
    return false;
  }
  if (parts.nScheme == INTERNET_SCHEME_HTTPS) return true;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  return allow_loopback_http && (host == L"127.0.0.1" || host == L"localhost");
}

// Where the platform splits, the portable rule splits alike: the setup keeps
// the verdicts it had when the platform split its URLs. Bracketed IPv6 hosts
// are left out (Wine's splitter cuts them to "["), and the rule is narrower
// than a platform's splitter only in the ports and user information listed
// here (Wine's reads "44x3" and "443:443" as ports).
TEST(IsTrustedUrlOnThisPlatform, AgreesWithThePlatformSplitter) {
  const std::set<std::string> narrower = {
      "https://downloads.example:0/a", "https://downloads.example:/a",
      "https://downloads.example:44x3/a", "https://downloads.example:443:443/a",
      "https://@downloads.example/a"};
  int compared = 0;
  for (const TrustCase& c : trust_cases) {
    if (c.url.find('[') != std::string::npos || c.url.size() > 8192 ||
        c.url.find_first_of(std::string("\r\n\t ", 4)) != std::string::npos ||
        !is_valid_utf8(c.url)) {
      continue;
    }
    for (const bool development : {false, true}) {
      const bool platform = *platform_verdict(c.url, development);
      if (narrower.contains(c.url)) {
        EXPECT_FALSE(is_trusted_url(c.url, development)) << c.url;
      } else {
        EXPECT_EQ(is_trusted_url(c.url, development), platform) << c.url << " " << development;
      }
    }
    ++compared;
  }
  EXPECT_GT(compared, 30);
}

TEST(IsTrustedUrlLength, AcceptsExactly8192BytesAndNoMore) {
  const std::string prefix = "https://downloads.example/";
  const std::string at_limit = prefix + std::string(8192 - prefix.size(), 'a');
  ASSERT_EQ(at_limit.size(), 8192u);
  EXPECT_TRUE(is_trusted_url(at_limit, false));
  EXPECT_FALSE(is_trusted_url(at_limit + "a", false));
  EXPECT_FALSE(is_trusted_url(at_limit + "a", true));
}

TEST(IsTrustedUrlLength, LimitComesBeforeEverythingElse) {
  // Over the limit even a loopback development URL fails.
  const std::string prefix = "http://127.0.0.1/";
  EXPECT_FALSE(is_trusted_url(prefix + std::string(8193 - prefix.size(), 'a'), true));
}

class TargetsConfiguredServer : public ::testing::Test {
 protected:
  const std::string server = embedded_configuration().at("server").get<std::string>();
};

TEST_F(TargetsConfiguredServer, AcceptsPathsBelowTheServer) {
  EXPECT_TRUE(targets_configured_server(server + "/"));
  EXPECT_TRUE(targets_configured_server(server + "/api/v1/distribution"));
  EXPECT_TRUE(targets_configured_server(server + "/api?token=1"));
}

TEST_F(TargetsConfiguredServer, RefusesEverythingElse) {
  EXPECT_FALSE(targets_configured_server(server));
  EXPECT_FALSE(targets_configured_server(server + "x/api"));
  EXPECT_FALSE(targets_configured_server(server + ".evil.example/api"));
  EXPECT_FALSE(targets_configured_server(server + "@evil.example/api"));
  EXPECT_FALSE(targets_configured_server(""));
  EXPECT_FALSE(targets_configured_server("https://evil.example/" + server + "/"));

  std::string upper = server;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, server);
  EXPECT_FALSE(targets_configured_server(upper + "/api"));
}

// The test build's server has a port of its own, so the default-port cases
// need servers without one.
TEST(TargetsServer, TheDefaultPortWrittenOutIsAnotherServer) {
  const struct {
    const char* url;
    const char* server;
  } refused[] = {
      {"https://downloads.example:443/api", "https://downloads.example"},
      {"https://downloads.example/api", "https://downloads.example:443"},
      {"http://127.0.0.1:80/api", "http://127.0.0.1"},
      {"http://127.0.0.1/api", "http://127.0.0.1:80"},
  };
  for (const auto& c : refused) EXPECT_FALSE(targets_server(c.url, c.server)) << c.url;
  EXPECT_TRUE(targets_server("https://downloads.example/api", "https://downloads.example"));
  EXPECT_TRUE(targets_server("https://downloads.example:443/api", "https://downloads.example:443"));
}

}  // namespace
}  // namespace zeltar
