#include "trust/document_freshness.h"

#include <chrono>
#include <cstdio>

#include "base/failure.h"
#include "base/json_integer.h"

namespace zeltar {
namespace {

constexpr char invalid_sequence[] = "Invalid document sequence";
constexpr char invalid_expiry[] = "Invalid document expiry time";
constexpr std::int64_t seconds_per_day = 86400;

bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(std::int64_t year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the
// era-based method: 400-year cycles of 146097 days, years starting in March).
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 +
                                  day_of_year;
  return era * 146097 + day_of_era - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  return {year_of_era + era * 400 + (month <= 2), month, day};
}

// The decimal number of `count` digits at `at`; -1 if any is not a digit.
int digits_at(const std::string& text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::int64_t parse_utc_time(const std::string& text) {
  // One textual form only, so that a document means the same to every reader.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
    throw Failure(invalid_expiry);
  }
  const int year = digits_at(text, 0, 4);
  const int month = digits_at(text, 5, 2);
  const int day = digits_at(text, 8, 2);
  const int hour = digits_at(text, 11, 2);
  const int minute = digits_at(text, 14, 2);
  const int second = digits_at(text, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    throw Failure(invalid_expiry);
  }
  return days_from_civil(year, month, day) * seconds_per_day + hour * 3600 + minute * 60 + second;
}

std::string format_utc_time(std::int64_t unix_seconds) {
  constexpr std::int64_t earliest = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t latest = 253402300799;    // 9999-12-31T23:59:59Z
  if (unix_seconds < earliest || unix_seconds > latest) throw Failure(invalid_expiry);
  std::int64_t days = unix_seconds / seconds_per_day;
  std::int64_t rest = unix_seconds % seconds_per_day;
  if (rest < 0) {
    rest += seconds_per_day;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  char text[48];  // roomy enough for any int, which the compiler cannot rule out
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(date.year),
                date.month, date.day, static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

std::int64_t current_unix_time() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::uint64_t read_document_sequence(const nlohmann::json& value) {
  // Only a JSON integer: 5.0 or "5" are refused rather than read differently
  // by another program.
  std::uint64_t sequence = 0;
  try {
    sequence = json_integer<std::uint64_t>(value);
  } catch (const nlohmann::json::type_error&) {
    throw Failure(invalid_sequence);
  }
  if (sequence < 1) throw Failure(invalid_sequence);
  return sequence;
}

DocumentFreshness read_document_freshness(const nlohmann::json& payload) {
  DocumentFreshness freshness;
  if (!payload.is_object()) return freshness;
  if (const auto sequence = payload.find("sequence"); sequence != payload.end()) {
    freshness.sequence = read_document_sequence(*sequence);
  }
  if (const auto expires = payload.find("expires"); expires != payload.end()) {
    if (!expires->is_string()) throw Failure(invalid_expiry);
    freshness.expires = parse_utc_time(expires->get<std::string>());
  }
  return freshness;
}

FreshnessVerdict judge_document_freshness(std::optional<std::uint64_t> stored,
                                          const DocumentFreshness& document,
                                          std::int64_t now) {
  if (stored) {
    if (!document.sequence) return FreshnessVerdict::sequence_missing;
    if (*document.sequence < *stored) return FreshnessVerdict::older_than_stored;
  }
  if (document.expires && now >= *document.expires) return FreshnessVerdict::expired;
  return FreshnessVerdict::accepted;
}

std::string freshness_refusal_message(FreshnessVerdict verdict) {
  switch (verdict) {
    case FreshnessVerdict::accepted:
      break;
    case FreshnessVerdict::older_than_stored:
      return "The server sent an older distribution document. Try again later.";
    case FreshnessVerdict::sequence_missing:
      return "The server's distribution document has no sequence number. Try again later.";
    case FreshnessVerdict::expired:
      return "The server's distribution document has expired. Try again later.";
  }
  return std::string();
}

}  // namespace zeltar
