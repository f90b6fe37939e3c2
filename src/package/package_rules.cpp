#include "package/package_rules.h"

#include <nlohmann/json.hpp>

#include "base/failure.h"
#include "base/json_integer.h"
#include "files/windows_names.h"

namespace zeltar {
void check_package_entry_name(std::string_view relative) {
  const std::string_view first = relative.substr(0, relative.find_first_of("/\\"));
  for (const char* reserved : {package_receipt_name, package_receipt_temporary_name,
                               content_record_name, content_record_temporary_name}) {
    if (same_windows_name(first, reserved)) {
      throw Failure("Launcher package contains a reserved name");
    }
  }
}

std::string package_receipt_text(const std::string& version, const std::string& archive_hash,
                                 const nlohmann::json& files) {
  const nlohmann::json receipt = {{"version", version}, {"hash", archive_hash}, {"files", files}};
  return receipt.dump();
}

const char* missing_required_file(const std::function<bool(const std::string&)>& is_file) {
  for (const char* name : files_required_to_install) {
    if (!is_file(name)) return name;
  }
  return nullptr;
}

void check_release_manifest(const std::string& text, const std::string& version) {
  const nlohmann::json manifest = nlohmann::json::parse(text);
  const int schema = json_integer_or(manifest, "schema", 0);
  if (schema != 1 || manifest.at("version") != version) {
    throw Failure("Launcher package version does not match the signed catalog");
  }
}

}  // namespace zeltar
