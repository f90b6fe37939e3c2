#include "package/launcher_entry.h"

#include "base/failure.h"
#include "base/json_integer.h"
#include "package/launcher_version.h"
#include "trust/lower_hex.h"

namespace zeltar {

LauncherEntry read_launcher_entry(const nlohmann::json& launcher) {
  LauncherEntry entry;
  entry.version = launcher.at("version").get<std::string>();
  parse_launcher_version(entry.version);
  entry.hash = launcher.at("hash").get<std::string>();
  entry.size = json_integer<std::uint64_t>(launcher.at("size"));
  const bool sha256 = launcher.at("algorithm") == "sha256";
  if (!sha256 || !is_sha256_text(entry.hash) || entry.size < 1 ||
      entry.size > max_package_size) {
    throw Failure("Invalid launcher download specification");
  }
  return entry;
}

}  // namespace zeltar
