#include "network/url_policy.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "trust/configuration.h"

namespace zeltar {
namespace {

struct TrustCase {
  std::string url;
  bool trusted_in_production;
  bool trusted_in_development;
};

void PrintTo(const TrustCase& c, std::ostream* out) { *out << '"' << c.url << '"'; }

// Wine's WinHttpCrackUrl cuts a bracketed IPv6 host down to "[" (seen with
// Wine 8), so the IPv6 loopback cannot be recognised there.
bool splitter_knows_ipv6_literals() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
}

class IsTrustedUrl : public ::testing::TestWithParam<TrustCase> {};

TEST_P(IsTrustedUrl, JudgesTheUrl) {
  const TrustCase& c = GetParam();
  if (c.url.find("[::1]") != std::string::npos && !splitter_knows_ipv6_literals()) {
    GTEST_SKIP() << "this WinHTTP does not split IPv6 literals";
  }
  EXPECT_EQ(is_trusted_url(c.url, false), c.trusted_in_production) << c.url;
  EXPECT_EQ(is_trusted_url(c.url, true), c.trusted_in_development) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsTrustedUrl,
    ::testing::Values(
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
        TrustCase{"http://LOCALHOST/a", false, false},
        TrustCase{"http://127.0.0.2/a", false, false},
        TrustCase{"http://localhost.example/a", false, false},
        TrustCase{"https://user@downloads.example/a", false, false},
        TrustCase{"https://user:secret@downloads.example/a", false, false},
        TrustCase{"http://user@127.0.0.1/a", false, false},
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
                  true, true}));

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
