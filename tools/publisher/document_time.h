#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zeltar::publisher {

// "YYYY-MM-DDTHH:MM:SSZ" (UTC, exactly this form) <-> Unix seconds. Parsing
// refuses any other text and dates that do not exist.
std::optional<std::int64_t> parse_utc_time(const std::string& text);
std::string format_utc_time(std::int64_t seconds);

}  // namespace zeltar::publisher
