#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zeltar {

// Files every launcher package holds as regular files, relative to its root.
inline constexpr std::array<const char*, 6> required_package_files = {
    "ZELTAR Launcher.exe", "bootstrap.jar", "ui/index.html",
    "ui/app.js",           "ui/style.css",  "launcher-release.json"};

inline constexpr char release_manifest_name[] = "launcher-release.json";
inline constexpr std::uint64_t release_manifest_size_limit = 4096;

// The release manifest's text must be a JSON object with "schema": 1 and the
// signed "version"; otherwise "Launcher package version does not match the
// signed catalog", or the JSON library's own error for text that is not JSON,
// not an object, or has members of the wrong type.
void check_release_manifest(const std::string& text, const std::string& version);

}  // namespace zeltar
