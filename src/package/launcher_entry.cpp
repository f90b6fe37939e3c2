#include "package/launcher_entry.h"

#include "base/failure.h"
#include "package/launcher_version.h"

namespace zeltar {
namespace {

bool is_lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

LauncherEntry read_launcher_entry(const nlohmann::json& launcher) {
  LauncherEntry entry;
  entry.version = launcher.at("version").get<std::string>();
  parse_launcher_version(entry.version);
  entry.hash = launcher.at("hash").get<std::string>();
  entry.size = launcher.at("size").get<std::uint64_t>();
  const bool sha256 = launcher.at("algorithm") == "sha256";
  if (!sha256 || entry.hash.size() != 64 || !is_lower_hex(entry.hash) || entry.size < 1 ||
      entry.size > max_package_size) {
    throw Failure("Invalid launcher download specification");
  }
  return entry;
}

}  // namespace zeltar
