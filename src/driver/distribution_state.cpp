#include "driver/distribution_state.h"

#include <nlohmann/json.hpp>

#include "files/file_helpers.h"
#include "trust/document_freshness.h"

namespace zeltar {
namespace {

constexpr std::uint64_t state_size_limit = 4096;

}  // namespace

std::optional<std::uint64_t> read_accepted_sequence(const InstallationLayout& layout) {
  try {
    const nlohmann::json state =
        nlohmann::json::parse(read_file(layout.distribution_state(), state_size_limit));
    return read_document_sequence(state.at("sequence"));
  } catch (...) {
    return std::nullopt;
  }
}

void record_accepted_sequence(const InstallationLayout& layout, std::uint64_t sequence) {
  const std::optional<std::uint64_t> stored = read_accepted_sequence(layout);
  if (stored && *stored >= sequence) return;
  const nlohmann::json state = {{"sequence", sequence}};
  write_file_atomically(layout.distribution_state(), state.dump());
}

}  // namespace zeltar
