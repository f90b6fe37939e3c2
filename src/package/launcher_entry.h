#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace zeltar {

// The package archive is bounded so that the free-space rule and the receipt
// check stay cheap.
inline constexpr std::uint64_t max_package_size = 134217728;  // 128 MiB

// The signed document's "launcher" entry, as far as the installer reads it.
struct LauncherEntry {
  std::string version;
  std::string hash;
  std::uint64_t size = 0;
};

// Reads and checks the entry: a version the installer accepts ("Invalid
// launcher version"), "algorithm" exactly "sha256", a 64-digit lower-case hex
// "hash" and a "size" of 1 to 128 MiB ("Invalid launcher download
// specification"); missing or mistyped members raise the JSON library's errors.
LauncherEntry read_launcher_entry(const nlohmann::json& launcher);

}  // namespace zeltar
