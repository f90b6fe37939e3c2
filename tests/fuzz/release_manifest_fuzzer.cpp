// The release manifest rule: the version the signed document names (the
// first line) against the manifest text a package carries (the rest).

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "package/package_rules.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = as_text(data, size);
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string::npos) return 0;
  const std::string version = input.substr(0, line_end);
  const std::string text = input.substr(line_end + 1);
  try {
    check_release_manifest(text, version);
  } catch (const Failure& failure) {
    expect_message(failure, {"Launcher package version does not match the signed catalog"});
    return 0;
  } catch (const nlohmann::json::exception&) {
    return 0;  // not JSON, not an object, members of the wrong type
  }
  const nlohmann::json manifest = nlohmann::json::parse(text);
  // Accepted only with the integer 1 itself: 1.5 or 1.0e0 mean something else
  // to another reader.
  ZELTAR_FUZZ_EXPECT(manifest.at("schema").is_number_integer() && manifest.at("schema") == 1,
                     manifest.dump());
  ZELTAR_FUZZ_EXPECT(manifest.at("version") == version, manifest.dump());
  return 0;
}
