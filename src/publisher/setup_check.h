#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zeltar::publisher {

// The configuration a built setup carries, read from its program file.
// Raises a PublishError when the file holds none.
nlohmann::json read_setup_configuration(const std::filesystem::path& program);

// Checks that a setup may be named by a release: it carries an Authenticode
// signature that covers it as it is, and it was built to trust
// `document_key` (the {"n", "e"} object the document is signed with), when
// given `next_key` (the one later documents will be signed with) too, and
// `server`, when given. A setup that cannot verify the documents of its own
// release, or the next ones, would end every player's updates. Raises a
// PublishError that says what is wrong. Returns warnings about a setup that
// may be named but would stop updating players later: one whose signature
// carries no time stamp that holds.
std::vector<std::string> check_setup_program(const std::filesystem::path& program,
                                             const nlohmann::json& document_key,
                                             const std::optional<std::string>& server,
                                             const std::optional<nlohmann::json>& next_key = {});

}  // namespace zeltar::publisher
