// The signed document's "launcher" entry as the installer reads it.

#include "fuzz_support.h"
#include "package/launcher_entry.h"
#include "trust/lower_hex.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json entry = nlohmann::json::parse(data, data + size, nullptr, false);
  if (entry.is_discarded()) return 0;
  LauncherEntry read;
  try {
    read = read_launcher_entry(entry);
  } catch (const Failure& failure) {
    expect_message(failure, {"Invalid launcher version", "Invalid launcher download specification"});
    return 0;
  } catch (const nlohmann::json::exception&) {
    return 0;  // missing or mistyped members: the library's own errors
  }
  const std::string shown = entry.dump();
  ZELTAR_FUZZ_EXPECT(entry.at("algorithm") == "sha256", shown);
  ZELTAR_FUZZ_EXPECT(read.hash.size() == 64 && is_lower_hex(read.hash), shown);
  // A size is read only from a JSON integer, never from a number that had to
  // be converted to become one.
  ZELTAR_FUZZ_EXPECT(entry.at("size").is_number_unsigned(), shown);
  ZELTAR_FUZZ_EXPECT(read.size == entry.at("size").get<std::uint64_t>(), shown);
  ZELTAR_FUZZ_EXPECT(read.size >= 1 && read.size <= max_package_size, shown);
  return 0;
}
