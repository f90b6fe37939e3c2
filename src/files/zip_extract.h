#pragma once

#include <atomic>
#include <filesystem>

#include "files/written_tree.h"

namespace zeltar {

// Unpacks every entry of the ZIP archive below `destination`, treating each
// entry as hostile: names pass the installation path rules, links are
// refused, entry count and declared sizes are capped before any data is
// written, and every entry's size and CRC-32 are checked. Checks `cancel`
// before each entry. Returns every file written, with the SHA-256 of its
// bytes taken as they were written. On failure, entries already written stay
// in place.
WrittenTree extract_zip(const std::filesystem::path& archive,
                        const std::filesystem::path& destination, const std::atomic<bool>& cancel);

}  // namespace zeltar
