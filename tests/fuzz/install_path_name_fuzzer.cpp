// Installation path names: any text a package, a receipt or a document may
// name, through the rule every such name must pass before it becomes a path.

#include "files/install_path_rules.h"
#include "fuzz_support.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = as_text(data, size);
  try {
    check_install_path_name(name);
  } catch (const Failure& failure) {
    expect_message(failure, {"Invalid installation path", "Invalid UTF-8 text",
                             "Absolute installation paths are forbidden",
                             "Invalid installation path component",
                             "Invalid installation path character", "Reserved Windows path"});
    return 0;
  }
  expect_contained_name(name);
  return 0;
}
