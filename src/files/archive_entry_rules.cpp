#include "files/archive_entry_rules.h"

#include "base/failure.h"

namespace zeltar {
namespace {

constexpr std::uint32_t unix_file_type_mask = 0xF000;
constexpr std::uint32_t unix_symbolic_link = 0xA000;

}  // namespace

void check_archive_entry_count(std::uint64_t count) {
  if (count > max_archive_entries) throw Failure("Archive contains too many files");
}

std::string archive_entry_relative_name(std::string name, bool is_directory) {
  if (name.empty() || name.size() > max_archive_name_bytes) {
    throw Failure("Invalid archive filename");
  }
  if (is_directory && name.back() == '/') name.pop_back();
  return name;
}

bool is_archive_symbolic_link(std::uint32_t external_attributes) {
  return ((external_attributes >> 16) & unix_file_type_mask) == unix_symbolic_link;
}

void ExtractionBudget::add(std::uint64_t declared_size) {
  // Each term is checked before the sum, so the sum cannot wrap.
  if (declared_size > max_archive_entry_size ||
      total_ + declared_size > max_archive_total_size) {
    throw Failure("Archive exceeds extraction limits");
  }
  total_ += declared_size;
}

}  // namespace zeltar
