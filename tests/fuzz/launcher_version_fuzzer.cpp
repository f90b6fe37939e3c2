// Launcher version texts: an accepted version must read back as the text it
// came from (without build metadata), with no wrapped core number.

#include "fuzz_support.h"
#include "package/launcher_version.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = as_text(data, size);
  LauncherVersion version;
  try {
    version = parse_launcher_version(text);
  } catch (const Failure& failure) {
    expect_message(failure, {"Invalid launcher version"});
    return 0;
  }
  ZELTAR_FUZZ_EXPECT(!text.empty() && text.size() <= 48, text);
  std::string again = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                      std::to_string(version.patch);
  for (std::size_t i = 0; i < version.prerelease.size(); ++i) {
    again += (i == 0 ? "-" : ".") + version.prerelease[i];
  }
  ZELTAR_FUZZ_EXPECT(again == text.substr(0, text.find('+')), text + " read as " + again);
  return 0;
}
