/*
 * Checks how the URL a redirected request ended at is worked out and confirmed. Relative
 * references are resolved against a base, and URLs are compared by the place they name rather than
 * by their spelling. A RedirectTrail starts at the requested URL, moves with each follow() it
 * accepts, and gives its end through final_url(). That call also takes an optional URL reported
 * from elsewhere, which must agree with the trail, or stands in for it once lose() has been
 * called.
 */
#include "network/redirect_trail.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/failure.h"

namespace zeltar {
namespace {

struct ResolveCase {
  std::string base;
  std::string reference;
  std::string expected;
};

class ResolveUrlReference : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveUrlReference, FollowsReferenceResolution) {
  const ResolveCase& c = GetParam();
  EXPECT_EQ(resolve_url_reference(c.base, c.reference), c.expected)
      << c.base << " + " << c.reference;
}

// The examples of RFC 3986 section 5.4, and the Location forms servers send.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveUrlReference,
    ::testing::Values(
        ResolveCase{"http://a/b/c/d;p?q", "g:h", "g:h"},
        ResolveCase{"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
        ResolveCase{"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
        ResolveCase{"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
        ResolveCase{"http://a/b/c/d;p?q", "/g", "http://a/g"},
        ResolveCase{"http://a/b/c/d;p?q", "//g", "http://g"},
        ResolveCase{"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
        ResolveCase{"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
        ResolveCase{"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
        ResolveCase{"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
        ResolveCase{"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
        ResolveCase{"http://a/b/c/d;p?q", "..", "http://a/b/"},
        ResolveCase{"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
        ResolveCase{"http://a/b/c/d;p?q", "../../g", "http://a/g"},
        ResolveCase{"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
        ResolveCase{"http://a/b/c/d;p?q", "/./g", "http://a/g"},
        ResolveCase{"http://a/b/c/d;p?q", "/../g", "http://a/g"},
        ResolveCase{"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
        ResolveCase{"http://a/b/c/d;p?q", "g?y/./x", "http://a/b/c/g?y/./x"},
        ResolveCase{"https://127.0.0.1:48503/files/a.zip", "/final",
                    "https://127.0.0.1:48503/final"},
        ResolveCase{"https://127.0.0.1:48503", "final", "https://127.0.0.1:48503/final"},
        ResolveCase{"https://127.0.0.1:48503/a", "http://127.0.0.1:48080/b",
                    "http://127.0.0.1:48080/b"},
        ResolveCase{"https://127.0.0.1:48503/a", "//cdn.example/b", "https://cdn.example/b"}));

TEST(SameResource, IgnoresLetterCaseOfSchemeAndHostAndDefaultPorts) {
  EXPECT_TRUE(same_resource("https://Example.COM/a", "HTTPS://example.com:443/a"));
  // An empty path and "/" are the same place, and 80 is the default port for http, as 443 is for
  // https.
  EXPECT_TRUE(same_resource("http://example.com", "http://example.com:80/"));
  EXPECT_TRUE(same_resource("https://example.com/a%2fb", "https://example.com/a%2Fb"));
  EXPECT_TRUE(same_resource("https://example.com/a/./b", "https://example.com/a/b"));
}

TEST(SameResource, TellsDifferentPlacesApart) {
  EXPECT_FALSE(same_resource("https://example.com/a", "http://example.com/a"));
  EXPECT_FALSE(same_resource("https://example.com/a", "https://example.org/a"));
  EXPECT_FALSE(same_resource("https://example.com/a", "https://example.com:8443/a"));
  // Letter case is ignored in scheme and host but counts in the path.
  EXPECT_FALSE(same_resource("https://example.com/a", "https://example.com/A"));
  EXPECT_FALSE(same_resource("https://example.com/a?x=1", "https://example.com/a?x=2"));
}

TEST(SameResource, ACharacterAndItsEscapeAreTheSame) {
  // The comparison works on UTF-8 bytes: "л" is D0 BB, so it equals "%D0%BB" in either letter
  // case. In "/files/%2E/a.zip" the escape has to be decoded before dot segments are removed, or
  // the two paths would differ. The "/a%2Fb" row changes just the case of the hex digits; its
  // slash stays escaped on both sides.
  const struct {
    const char* raw;
    const char* escaped;
  } pairs[] = {
      {"/files/лаунчер.zip", "/files/%D0%BB%D0%B0%D1%83%D0%BD%D1%87%D0%B5%D1%80.zip"},
      {"/files/лаунчер.zip", "/files/%d0%bb%d0%b0%d1%83%d0%bd%d1%87%d0%b5%d1%80.zip"},
      {"/files/a b.zip", "/files/a%20b.zip"},
      {"/files/~user/a-b_c.zip", "/files/%7Euser/a%2Db%5Fc.zip"},
      {"/files/a!$&'()*+,;=@:.zip", "/files/a%21%24%26%27%28%29%2A%2B%2C%3B%3D%40%3A.zip"},
      {"/files/[1].zip", "/files/%5B1%5D.zip"},
      {"/files/./a.zip", "/files/%2E/a.zip"},
      {"/a?name=лаунчер", "/a?name=%D0%BB%D0%B0%D1%83%D0%BD%D1%87%D0%B5%D1%80"},
      {"/a?x=a b", "/a?x=a%20b"},
      {"/a%2Fb", "/a%2fb"},
  };
  for (const auto& pair : pairs) {
    EXPECT_TRUE(same_resource(std::string("https://example.com") + pair.raw,
                              std::string("https://example.com") + pair.escaped))
        << pair.raw;
  }
}

TEST(SameResource, EscapedDelimitersAreNotTheirCharacters) {
  // Decoding these escapes would change how the URL divides: "%2F" would add a path segment, "%3F"
  // start a query and "%26" split one parameter into two. "+" equals its escape in a path, as the
  // test above shows, but not in a query. The last two rows involve no delimiter and show that
  // names one byte apart, BB against BC, stay different.
  const struct {
    const char* a;
    const char* b;
  } pairs[] = {
      {"/a/b", "/a%2Fb"},
      {"/a?b", "/a%3Fb"},
      {"/a#b", "/a%23b"},
      {"/a%25", "/a%"},
      {"/a?x=1&y=2", "/a?x=1%26y=2"},
      {"/a?x=1", "/a?x%3D1"},
      {"/a?x=a+b", "/a?x=a%2Bb"},
      {"/files/a.zip", "/files/b.zip"},
      {"/files/%D0%BB", "/files/%D0%BC"},
  };
  for (const auto& pair : pairs) {
    EXPECT_FALSE(same_resource(std::string("https://example.com") + pair.a,
                               std::string("https://example.com") + pair.b))
        << pair.a;
  }
}

TEST(RedirectTrail, WithoutRedirectsEndsWhereItStarted) {
  // The second argument says whether redirects are followed at all; with false, follow() leaves
  // the trail where it is.
  const RedirectTrail trail("https://example.com/a", true);
  EXPECT_EQ(trail.final_url(std::nullopt), "https://example.com/a");
}

TEST(RedirectTrail, ResolvesEachLocationAgainstThePreviousStep) {
  RedirectTrail trail("https://example.com/files/a.zip", true);
  trail.follow("/mirror/a.zip");
  trail.follow("https://cdn.example/x/y/a.zip");
  // Resolved against the CDN step, /x/y/a.zip becomes /x/b.zip. Against the starting URL it would
  // have been /b.zip on example.com.
  trail.follow("../b.zip");
  EXPECT_EQ(trail.final_url(std::nullopt), "https://cdn.example/x/b.zip");
}

TEST(RedirectTrail, AbsoluteNotificationsGiveTheSameEnd) {
  RedirectTrail raw("https://example.com/a", true);
  // A notification may carry the Location as sent or an already resolved URL, and both must lead
  // to the same end.
  raw.follow("/b");
  RedirectTrail absolute("https://example.com/a", true);
  absolute.follow("https://example.com/b");
  EXPECT_EQ(raw.final_url(std::nullopt), absolute.final_url(std::nullopt));
}

TEST(RedirectTrail, HttpsToHttpIsNotFollowed) {
  RedirectTrail trail("https://example.com/a", true);
  // A step from https down to http is ignored without an error, so the trail still ends at the
  // https URL.
  trail.follow("http://127.0.0.1/b");
  EXPECT_EQ(trail.final_url(std::nullopt), "https://example.com/a");
}

TEST(RedirectTrail, HttpToAnywhereIsFollowed) {
  RedirectTrail trail("http://127.0.0.1:48080/a", true);
  // The host changes here and the step still counts, since the trail did not start from https.
  trail.follow("http://127.0.0.2:48080/b");
  EXPECT_EQ(trail.final_url(std::nullopt), "http://127.0.0.2:48080/b");
}

TEST(RedirectTrail, RequestsThatNeverFollowStayPut) {
  RedirectTrail trail("https://example.com/a", false);
  trail.follow("https://other.example/b");
  EXPECT_EQ(trail.final_url(std::nullopt), "https://example.com/a");
}

TEST(RedirectTrail, AReportedUrlMustAgree) {
  RedirectTrail trail("https://example.com/a", true);
  trail.follow("/b");
  // The report is returned in its own spelling, not the trail's, once both name the same resource.
  EXPECT_EQ(trail.final_url(std::string("https://EXAMPLE.com:443/b")), "https://EXAMPLE.com:443/b");
  try {
    // This is the URL the request started from, but the trail has moved on to /b, so the report
    // contradicts it.
    trail.final_url(std::string("https://example.com/a"));
    FAIL() << "a disagreeing report was accepted";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message, "Cannot verify redirect");
    EXPECT_EQ(failure.code, 0);
  }
}

TEST(RedirectTrail, ALostTrailNeedsTheReport) {
  RedirectTrail trail("https://example.com/a", true);
  // After this there is nothing to compare with: a report is taken as it is, even on another host,
  // and without one final_url() throws instead of falling back to the starting URL.
  trail.lose();
  EXPECT_EQ(trail.final_url(std::string("https://other.example/b")), "https://other.example/b");
  try {
    trail.final_url(std::nullopt);
    FAIL() << "a lost trail gave a URL";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message, "Cannot verify redirect");
  }
}

}  // namespace
}  // namespace zeltar
