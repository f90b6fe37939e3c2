#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zeltar {

inline constexpr char launcher_executable_name[] = "ZELTAR Launcher.exe";
inline constexpr char release_manifest_name[] = "launcher-release.json";

// What an extracted package must hold, as regular files, before it is
// installed (the publisher refuses a release without them, too).
inline constexpr std::array<const char*, 6> files_required_to_install = {
    launcher_executable_name, "bootstrap.jar", "ui/index.html", "ui/app.js", "ui/style.css",
    release_manifest_name};
inline constexpr std::uint64_t release_manifest_size_limit = 4096;

// The setup writes the receipt into the package root through its temporary
// file, and beside it the content record (what each file is made of and the
// stamp it was left with). A package may hold none of these names, in any
// letter case (Windows would take either for the setup's own file):
// "Launcher package contains a reserved name" for an entry whose first
// component is one of them.
inline constexpr char package_receipt_name[] = "package-receipt.json";
inline constexpr char package_receipt_temporary_name[] = "package-receipt.json.tmp";
inline constexpr char content_record_name[] = "package-content.json";
inline constexpr char content_record_temporary_name[] = "package-content.json.tmp";
void check_package_entry_name(std::string_view relative);

// The receipt's text as the setup writes it: {"files", "hash", "version"},
// compact. It is read back only up to the size limit, so a package whose
// receipt would be longer is never recognised as installed.
inline constexpr std::uint64_t package_receipt_size_limit = 1048576;
std::string package_receipt_text(const std::string& version, const std::string& archive_hash,
                                 const nlohmann::json& files);

// The first of files_required_to_install that `is_file` does not know by
// exactly that name, or nullptr. Names are matched in their exact case, as
// the receipt is read later: a package with "UI/index.html" lacks
// "ui/index.html" even where Windows would open either.
const char* missing_required_file(const std::function<bool(const std::string&)>& is_file);

// The release manifest's text must be a JSON object with "schema": 1 and the
// signed "version"; otherwise "Launcher package version does not match the
// signed catalog", or the JSON library's own error for text that is not JSON,
// not an object, or has members of the wrong type.
void check_release_manifest(const std::string& text, const std::string& version);

}  // namespace zeltar
