#include "package/free_space.h"

#include "base/failure.h"
#include "files/file_system.h"
#include "package/update_way.h"

namespace zeltar {

std::uint64_t available_space(const std::filesystem::path& directory) {
  return available_bytes(directory);
}

void check_free_space(const std::filesystem::path& installation_directory,
                      std::uint64_t package_size, AvailableSpace space) {
  // The package size is bounded at 128 MiB by the caller, so this cannot wrap.
  if (space(installation_directory) < archive_way_space(package_size)) {
    throw Failure("Недостаточно места для обновления лаунчера.");
  }
}

}  // namespace zeltar
