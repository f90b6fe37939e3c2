#include "trust/document_freshness.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace zeltar {
namespace {

using testing::failure_of;
using Sequence = std::optional<std::uint64_t>;
using Time = std::optional<std::int64_t>;

TEST(UtcTime, ParsesAndFormatsTheOneForm) {
  const struct {
    const char* text;
    std::int64_t seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2000-02-29T12:34:56Z", 951827696},  // leap day of a year divisible by 400
      {"2038-01-19T03:14:08Z", 2147483648},  // past 32-bit time
      {"2026-12-16T12:00:00Z", 1797422400},
      {"1600-03-01T00:00:00Z", -11670912000},
      {"0000-01-01T00:00:00Z", -62167219200},
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_utc_time(c.text), c.seconds) << c.text;
    EXPECT_EQ(format_utc_time(c.seconds), c.text) << c.seconds;
  }
}

TEST(UtcTime, RefusesEveryOtherForm) {
  for (const char* text :
       {"", "2026-12-16", "2026-12-16T12:00:00", "2026-12-16T12:00:00z", "2026-12-16t12:00:00Z",
        "2026-12-16 12:00:00Z", "2026-12-16T12:00:00+00:00", "2026-12-16T12:00:00.5Z",
        "2026-12-16T12:00Z", "26-12-16T12:00:00Z", "2026-1-16T12:00:00Z", " 2026-12-16T12:00:00Z",
        "2026-12-16T12:00:00Z ", "+026-12-16T12:00:00Z", "2026-12-1aT12:00:00Z",
        "2026/12/16T12:00:00Z", "2026-00-10T12:00:00Z", "2026-13-01T00:00:00Z",
        "2026-12-00T00:00:00Z", "2026-12-32T00:00:00Z", "2026-04-31T00:00:00Z",
        "2026-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2026-12-16T24:00:00Z",
        "2026-12-16T23:60:00Z", "2026-12-16T23:59:60Z", "2026-12-16T-1:00:00Z"}) {
    EXPECT_EQ(failure_of([&] { parse_utc_time(text); }), "Invalid document expiry time")
        << text;
  }
  EXPECT_EQ(parse_utc_time("2024-02-29T00:00:00Z"), 1709164800);
}

TEST(UtcTime, FormatRefusesYearsOutsideFourDigits) {
  for (const std::int64_t seconds : {std::int64_t{-62167219201}, std::int64_t{253402300800}}) {
    EXPECT_EQ(failure_of([&] { format_utc_time(seconds); }), "Invalid document expiry time")
        << seconds;
  }
}

TEST(ReadDocumentFreshness, MembersAndTheirForms) {
  const struct {
    const char* payload;
    Sequence sequence;
    Time expires;
    const char* failure;  // nullptr when read
  } cases[] = {
      {R"({"schema":1})", std::nullopt, std::nullopt, nullptr},
      {R"({"sequence":1})", 1, std::nullopt, nullptr},
      {R"({"sequence":1797422400,"expires":"2027-01-01T00:00:00Z"})", 1797422400, 1798761600,
       nullptr},
      {R"({"sequence":18446744073709551615})", 18446744073709551615u, std::nullopt, nullptr},
      {R"({"expires":"1970-01-01T00:00:00Z"})", std::nullopt, 0, nullptr},
      {R"({"sequence":0})", {}, {}, "Invalid document sequence"},
      {R"({"sequence":-5})", {}, {}, "Invalid document sequence"},
      {R"({"sequence":5.0})", {}, {}, "Invalid document sequence"},
      {R"({"sequence":18446744073709551616})", {}, {}, "Invalid document sequence"},
      {R"({"sequence":4294967297})", 4294967297u, std::nullopt, nullptr},
      {R"({"sequence":1.5})", {}, {}, "Invalid document sequence"},
      {R"({"sequence":1e308})", {}, {}, "Invalid document sequence"},
      {R"({"sequence":-1})", {}, {}, "Invalid document sequence"},
      {R"({"sequence":-4294967295})", {}, {}, "Invalid document sequence"},
      {R"({"sequence":"5"})", {}, {}, "Invalid document sequence"},
      {R"({"sequence":null})", {}, {}, "Invalid document sequence"},
      {R"({"sequence":true})", {}, {}, "Invalid document sequence"},
      {R"({"sequence":[5]})", {}, {}, "Invalid document sequence"},
      {R"({"expires":1798761600})", {}, {}, "Invalid document expiry time"},
      {R"({"expires":null})", {}, {}, "Invalid document expiry time"},
      {R"({"expires":"2027-01-01"})", {}, {}, "Invalid document expiry time"},
      {R"({"sequence":7,"expires":"2027-01-01T00:00:00+01:00"})", {}, {},
       "Invalid document expiry time"},
  };
  for (const auto& c : cases) {
    const nlohmann::json payload = nlohmann::json::parse(c.payload);
    if (c.failure) {
      EXPECT_EQ(failure_of([&] { read_document_freshness(payload); }), c.failure) << c.payload;
      continue;
    }
    const DocumentFreshness freshness = read_document_freshness(payload);
    EXPECT_EQ(freshness.sequence, c.sequence) << c.payload;
    EXPECT_EQ(freshness.expires, c.expires) << c.payload;
  }
}

TEST(JudgeDocumentFreshness, Verdicts) {
  constexpr std::int64_t now = 1797422400;
  const struct {
    Sequence stored;
    Sequence sequence;
    Time expires;
    FreshnessVerdict verdict;
  } cases[] = {
      // Documents without the members on an installation that never saw one.
      {{}, {}, {}, FreshnessVerdict::accepted},
      {{}, 10, {}, FreshnessVerdict::accepted},
      {10, 11, {}, FreshnessVerdict::accepted},
      {10, 10, {}, FreshnessVerdict::accepted},
      {10, 9, {}, FreshnessVerdict::older_than_stored},
      {10, 1, now + 3600, FreshnessVerdict::older_than_stored},
      {10, {}, {}, FreshnessVerdict::sequence_missing},
      {10, {}, now + 3600, FreshnessVerdict::sequence_missing},
      {{}, {}, now + 1, FreshnessVerdict::accepted},
      {{}, {}, now, FreshnessVerdict::expired},
      {{}, {}, now - 1, FreshnessVerdict::expired},
      {{}, 10, now - 86400, FreshnessVerdict::expired},
      {10, 12, now - 1, FreshnessVerdict::expired},
      {10, 12, now + 1, FreshnessVerdict::accepted},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_document_freshness(c.stored, DocumentFreshness{c.sequence, c.expires}, now),
              c.verdict)
        << "stored " << c.stored.value_or(0) << ", sequence " << c.sequence.value_or(0)
        << ", expires " << c.expires.value_or(0);
  }
}

}  // namespace
}  // namespace zeltar
