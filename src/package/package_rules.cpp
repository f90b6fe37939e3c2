#include "package/package_rules.h"

#include <nlohmann/json.hpp>

#include "base/failure.h"

namespace zeltar {

void check_release_manifest(const std::string& text, const std::string& version) {
  const nlohmann::json manifest = nlohmann::json::parse(text);
  int schema = 0;
  if (manifest.contains("schema")) {
    const nlohmann::json& value = manifest.at("schema");
    // get<int> would take true for 1.
    if (!value.is_number()) {
      throw nlohmann::json::type_error::create(
          302, "type must be number, but is " + std::string(value.type_name()), &value);
    }
    schema = value.get<int>();
  }
  if (schema != 1 || manifest.at("version") != version) {
    throw Failure("Launcher package version does not match the signed catalog");
  }
}

}  // namespace zeltar
