#include "package/package_rules.h"

#include <nlohmann/json.hpp>

#include "base/failure.h"

namespace zeltar {

void check_release_manifest(const std::string& text, const std::string& version) {
  const nlohmann::json manifest = nlohmann::json::parse(text);
  if (manifest.value("schema", 0) != 1 || manifest.at("version") != version) {
    throw Failure("Launcher package version does not match the signed catalog");
  }
}

}  // namespace zeltar
