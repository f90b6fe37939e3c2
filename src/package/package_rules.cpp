#include "package/package_rules.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/failure.h"

namespace zeltar {
namespace {

constexpr bool receipt_files_are_package_files() {
  for (std::string_view receipt_file : required_receipt_files) {
    bool found = false;
    for (std::string_view package_file : required_package_files) {
      found = found || receipt_file == package_file;
    }
    if (!found) return false;
  }
  return true;
}
static_assert(receipt_files_are_package_files());

}  // namespace

void check_release_manifest(const std::string& text, const std::string& version) {
  const nlohmann::json manifest = nlohmann::json::parse(text);
  if (manifest.value("schema", 0) != 1 || manifest.at("version") != version) {
    throw Failure("Launcher package version does not match the signed catalog");
  }
}

}  // namespace zeltar
