#pragma once

#include <cstdint>
#include <string>

namespace zeltar {

// What a ZIP archive may hold before any of it is unpacked. Portable, so the
// publisher's tool refuses the archives the setup would refuse.
inline constexpr std::uint64_t max_archive_entries = 65'536;
inline constexpr std::size_t max_archive_name_bytes = 510;
inline constexpr std::uint64_t max_archive_entry_size = 2'147'483'648;  // 2 GiB
inline constexpr std::uint64_t max_archive_total_size = 6'442'450'944;  // 6 GiB

// "Archive contains too many files" above the entry limit.
void check_archive_entry_count(std::uint64_t count);

// The entry's name as a relative path: 1 to 510 bytes ("Invalid archive
// filename" otherwise), a directory entry's one trailing "/" dropped. The
// result still has to pass the installation path rules.
std::string archive_entry_relative_name(std::string name, bool is_directory);

// Does the Unix mode in the upper half of the external attributes mark a
// symbolic link? Whichever system made the archive.
bool is_archive_symbolic_link(std::uint32_t external_attributes);

// Running total of declared sizes; "Archive exceeds extraction limits" when
// one entry or the sum passes its limit. Directory entries count too.
class ExtractionBudget {
 public:
  void add(std::uint64_t declared_size);

 private:
  std::uint64_t total_ = 0;
};

}  // namespace zeltar
