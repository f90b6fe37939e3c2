#include "driver/distribution_state.h"

#include <nlohmann/json.hpp>

#include "files/file_helpers.h"
#include "files/install_path.h"

namespace zeltar {
namespace {

constexpr char state_file_name[] = "distribution-state.json";
constexpr std::uint64_t state_size_limit = 4096;

}  // namespace

std::optional<std::uint64_t> read_accepted_sequence(const std::filesystem::path& root) {
  try {
    const std::filesystem::path file = resolve_install_path(root, state_file_name);
    const nlohmann::json state = nlohmann::json::parse(read_file(file, state_size_limit));
    const nlohmann::json& sequence = state.at("sequence");
    if (!sequence.is_number_unsigned() || sequence.get<std::uint64_t>() < 1) return std::nullopt;
    return sequence.get<std::uint64_t>();
  } catch (...) {
    return std::nullopt;
  }
}

void record_accepted_sequence(const std::filesystem::path& root, std::uint64_t sequence) {
  const std::optional<std::uint64_t> stored = read_accepted_sequence(root);
  if (stored && *stored >= sequence) return;
  const nlohmann::json state = {{"sequence", sequence}};
  write_file_atomically(resolve_install_path(root, state_file_name), state.dump());
}

}  // namespace zeltar
