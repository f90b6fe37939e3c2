#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zeltar::publisher {

// HTTPS GETs as a player's setup makes them: https only (redirects too),
// certificates checked against the system's roots or `ca_file`. A body
// longer than `limit` bytes, an answer other than 200 or a transfer failure
// raises a PublishError naming the URL.
struct Fetcher {
  std::optional<std::filesystem::path> ca_file;

  std::string text(const std::string& url, std::uint64_t limit) const;
  void file(const std::string& url, const std::filesystem::path& target, std::uint64_t limit) const;
};

}  // namespace zeltar::publisher
