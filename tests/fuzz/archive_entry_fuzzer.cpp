// Archive entries as extraction meets them, one after another: the entry
// count, each name, directory flag, external attributes and declared size,
// through the same rules and the same running budget.

#include "files/archive_entry_rules.h"
#include "files/install_path_rules.h"
#include "fuzz_support.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

// Checks the entry count once, then takes entries through the name, link and size rules until the
// input runs out, a link is met or an entry is refused. A refusal must carry a listed message, and
// count and size verdicts are held against limits written out here. The budget and its independent
// total outlive each entry, so earlier sizes can sink a later one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader input(data, size);
  const std::uint64_t count = input.number(3);
  try {
    check_archive_entry_count(count);
  } catch (const Failure& failure) {
    expect_message(failure, {"Archive contains too many files"});
    ZELTAR_FUZZ_EXPECT(count > 65'536, std::to_string(count));
    return 0;
  }
  ZELTAR_FUZZ_EXPECT(count <= 65'536, std::to_string(count));

  ExtractionBudget budget;
  unsigned __int128 total = 0;  // wide enough that no sum of entries wraps
  while (!input.empty()) {
    const bool is_directory = (input.number(1) & 1) != 0;
    const auto attributes = static_cast<std::uint32_t>(input.number(4));
    const std::uint64_t declared = input.number(8);
    const std::string raw = input.text(600);
    try {
      const std::string name = archive_entry_relative_name(raw, is_directory);
      ZELTAR_FUZZ_EXPECT(!raw.empty() && raw.size() <= 510, raw);
      check_install_path_name(name);
      expect_contained_name(name);
      if (is_archive_symbolic_link(attributes)) {
        // The high half holds a Unix mode: 0xA1FF0000 gives 0120777, whose type bits 0120000 mean
        // a link.
        ZELTAR_FUZZ_EXPECT(((attributes >> 16) & 0170000) == 0120000, std::to_string(attributes));
        return 0;
      }
      budget.add(declared);
    } catch (const Failure& failure) {
      expect_message(failure, {"Invalid archive filename", "Invalid installation path",
                               "Invalid UTF-8 text", "Absolute installation paths are forbidden",
                               "Invalid installation path component",
                               "Invalid installation path character", "Reserved Windows path",
                               "Archive exceeds extraction limits"});
      // The total still excludes the refused entry here. Three entries of 2,147,483,648 bytes
      // reach 6,442,450,944 exactly and pass; one more byte must be refused.
      if (std::string_view(failure.what()) == "Archive exceeds extraction limits") {
        ZELTAR_FUZZ_EXPECT(declared > 2'147'483'648ull || total + declared > 6'442'450'944ull,
                           std::to_string(declared));
      }
      return 0;
    }
    // Reached only once the budget has accepted the entry; directories count with their declared
    // size too.
    total += declared;
    ZELTAR_FUZZ_EXPECT(declared <= 2'147'483'648ull && total <= 6'442'450'944ull,
                       std::to_string(declared));
  }
  return 0;
}
