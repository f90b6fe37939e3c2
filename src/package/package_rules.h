#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zeltar {

inline constexpr char launcher_executable_name[] = "ZELTAR Launcher.exe";
inline constexpr char release_manifest_name[] = "launcher-release.json";

// What an extracted package must hold, as regular files, before it is
// installed (the publisher refuses a release without them, too).
inline constexpr std::array<const char*, 6> files_required_to_install = {
    launcher_executable_name, "bootstrap.jar", "ui/index.html", "ui/app.js", "ui/style.css",
    release_manifest_name};
inline constexpr std::uint64_t release_manifest_size_limit = 4096;

// The release manifest's text must be a JSON object with "schema": 1 and the
// signed "version"; otherwise "Launcher package version does not match the
// signed catalog", or the JSON library's own error for text that is not JSON,
// not an object, or has members of the wrong type.
void check_release_manifest(const std::string& text, const std::string& version);

}  // namespace zeltar
