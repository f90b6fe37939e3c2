#pragma once

// Rules that keep an old signed document from being served again: a sequence
// number that grows with every document the publisher signs, and an optional
// expiry time. Shared by the setup and the publisher's tool, so nothing here
// depends on Windows.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zeltar {

struct DocumentFreshness {
  std::optional<std::uint64_t> sequence;  // "sequence", an unsigned integer >= 1
  std::optional<std::int64_t> expires;    // "expires", as Unix seconds
};

// A sequence number: a JSON integer from 1 to the largest 64-bit one, else
// "Invalid document sequence". The stored sequence is read by it too.
std::uint64_t read_document_sequence(const nlohmann::json& value);

// Reads the optional "sequence" and "expires" members of a payload object.
// An absent member is none; a present one of the wrong type or form raises
// "Invalid document sequence" or "Invalid document expiry time".
DocumentFreshness read_document_freshness(const nlohmann::json& payload);

// "YYYY-MM-DDTHH:MM:SSZ" (UTC, exactly this form, a real calendar date and
// time) to Unix seconds and back. Both raise "Invalid document expiry time"
// for anything else (years outside 0000-9999 when formatting).
std::int64_t parse_utc_time(const std::string& text);
std::string format_utc_time(std::int64_t unix_seconds);

// The system clock's current time in Unix seconds.
std::int64_t current_unix_time();

enum class FreshnessVerdict {
  accepted,
  older_than_stored,  // the document's sequence is lower than the stored one
  sequence_missing,   // a sequence is stored but the document has none
  expired,            // now is at or past the document's expiry time
};

// Whether a document may be used, given the highest sequence accepted before
// (none if none was ever stored) and the current time in Unix seconds. An
// equal sequence is accepted: the same document again is a repeated run.
FreshnessVerdict judge_document_freshness(std::optional<std::uint64_t> stored,
                                          const DocumentFreshness& document,
                                          std::int64_t now);

// The message shown for a refusal; empty for `accepted`.
std::string freshness_refusal_message(FreshnessVerdict verdict);

}  // namespace zeltar
