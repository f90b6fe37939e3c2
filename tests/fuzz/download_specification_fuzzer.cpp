// Download specifications from the signed document, and the Content-Range
// rule that decides whether a 206 answer continues the partial file.

#include <cwchar>

#include "fuzz_support.h"
#include "network/download_specification.h"
#include "trust/lower_hex.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

namespace {

void check_specification(const nlohmann::json& spec) {
  DownloadSpecification read;
  try {
    read = read_download_specification(spec);
  } catch (const Failure& failure) {
    expect_message(failure, {"Invalid download specification"});
    return;
  } catch (const nlohmann::json::exception&) {
    return;  // missing or mistyped members: the library's own errors
  }
  const std::string shown = spec.dump();
  ZELTAR_FUZZ_EXPECT(read.algorithm == "sha256" || read.algorithm == "sha1", shown);
  ZELTAR_FUZZ_EXPECT(read.hash.size() == (read.algorithm == "sha256" ? 64u : 40u), shown);
  ZELTAR_FUZZ_EXPECT(is_lower_hex(read.hash), shown);
  // A size is read only from a JSON integer, never from a number that had to
  // be converted to become one.
  ZELTAR_FUZZ_EXPECT(spec.at("size").is_number_unsigned(), shown);
  ZELTAR_FUZZ_EXPECT(read.size == spec.at("size").get<std::uint64_t>(), shown);
  ZELTAR_FUZZ_EXPECT(read.size >= 1 && read.size <= 8'589'934'592ull, shown);
  ZELTAR_FUZZ_EXPECT(read.url == spec.at("url").get<std::string>(), shown);
}

// A Content-Range that continues at `offset` must start with exactly that
// offset and end with exactly the declared size, whatever lies between.
void check_content_range(InputReader& input) {
  const std::uint64_t offset = input.number(8);
  const std::uint64_t size = input.number(8);
  const std::string middle = input.rest();
  const std::wstring range = L"bytes " + std::to_wstring(offset) + L"-" +
                             std::wstring(middle.begin(), middle.end()) + L"/" +
                             std::to_wstring(size);
  ZELTAR_FUZZ_EXPECT(continues_download(range, offset, size), middle);
  if (offset != size) {
    // The same header read for another offset or total must not continue it.
    ZELTAR_FUZZ_EXPECT(!continues_download(L"bytes " + std::to_wstring(offset) + L"-" +
                                               std::to_wstring(size) + L"/" +
                                               std::to_wstring(offset),
                                           offset, size),
                       middle);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] == 'R') {
    InputReader input(data + 1, size - 1);
    check_content_range(input);
    return 0;
  }
  const nlohmann::json spec = nlohmann::json::parse(data, data + size, nullptr, false);
  if (!spec.is_discarded()) check_specification(spec);
  return 0;
}
