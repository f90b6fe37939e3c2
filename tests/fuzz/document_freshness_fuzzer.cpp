// The freshness members of a signed payload ("sequence", "expires"), the one
// time form, and the verdict against a stored sequence.

#include "fuzz_support.h"
#include "trust/document_freshness.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

namespace {

// Any text: accepted only in the one form, which formats back unchanged.
void check_time_text(const std::string& text) {
  std::int64_t seconds = 0;
  try {
    seconds = parse_utc_time(text);
  } catch (const Failure& failure) {
    // Refusal is a normal outcome, but expect_message stops the run if the text differs or the
    // failure carries a nonzero code.
    expect_message(failure, {"Invalid document expiry time"});
    return;
  }
  ZELTAR_FUZZ_EXPECT(format_utc_time(seconds) == text, text);
}

// Recomputes the verdict from the three inputs alone and compares it with the rule's; a payload
// refused on reading never reaches the verdict.
void check_payload(const nlohmann::json& payload, std::uint64_t stored, std::int64_t now) {
  DocumentFreshness freshness;
  try {
    freshness = read_document_freshness(payload);
  } catch (const Failure& failure) {
    expect_message(failure, {"Invalid document sequence", "Invalid document expiry time"});
    return;
  }
  const std::string shown = payload.dump();
  if (freshness.sequence) {
    // Checked before the value is compared, because get would convert a number such as 3.0 to 3
    // and hide the wrong type.
    ZELTAR_FUZZ_EXPECT(payload.at("sequence").is_number_unsigned(), shown);
    ZELTAR_FUZZ_EXPECT(*freshness.sequence == payload.at("sequence").get<std::uint64_t>(), shown);
    ZELTAR_FUZZ_EXPECT(*freshness.sequence >= 1, shown);
  }
  if (freshness.expires) {
    ZELTAR_FUZZ_EXPECT(format_utc_time(*freshness.expires) == payload.at("expires"), shown);
  }
  // Zero stands for nothing stored, which leaves both the older and the missing test false.
  const std::optional<std::uint64_t> stored_sequence =
      stored == 0 ? std::nullopt : std::optional<std::uint64_t>(stored);
  const FreshnessVerdict verdict = judge_document_freshness(stored_sequence, freshness, now);
  // Equal sequences pass: with 5 stored, 4 is older and 5 is not. Expiry is the reverse, as now
  // equal to expires already counts as expired.
  const bool older = stored_sequence && freshness.sequence && *freshness.sequence < stored;
  const bool missing = stored_sequence && !freshness.sequence;
  const bool expired = freshness.expires && now >= *freshness.expires;
  // Only acceptance is compared, so which refusal wins when several apply is left open.
  ZELTAR_FUZZ_EXPECT((verdict == FreshnessVerdict::accepted) == (!older && !missing && !expired),
                     shown);
  ZELTAR_FUZZ_EXPECT(freshness_refusal_message(verdict).empty() ==
                         (verdict == FreshnessVerdict::accepted),
                     shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader input(data, size);
  const std::uint64_t stored = input.number(8);
  // The cast lets the clock go negative: eight 0xff bytes give -1.
  const auto now = static_cast<std::int64_t>(input.number(8));
  const std::string rest = input.rest();
  check_time_text(rest);
  // With exceptions off, malformed JSON comes back as a discarded value.
  const nlohmann::json payload = nlohmann::json::parse(rest, nullptr, false);
  if (!payload.is_discarded()) check_payload(payload, stored, now);
  return 0;
}
