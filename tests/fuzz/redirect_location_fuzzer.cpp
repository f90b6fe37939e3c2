// Redirect Location values as a server sends them, resolved against the URL
// they came from to learn where an answer ended. Input: the request URL,
// then each Location, one per line.

#include <vector>

#include "fuzz_support.h"
#include "network/redirect_trail.h"

using namespace zeltar;
using namespace zeltar::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = as_text(data, size);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    lines.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  RedirectTrail trail(lines[0], true);
  std::string previous = lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string resolved = resolve_url_reference(previous, lines[i]);
    // Every URL names the same resource as itself.
    ZELTAR_FUZZ_EXPECT(same_resource(resolved, resolved),
                       previous + " + " + lines[i] + " -> " + resolved);
    trail.follow(lines[i]);
    previous = resolved;
  }
  try {
    trail.final_url(std::nullopt);
    trail.final_url(previous);
  } catch (const Failure& failure) {
    expect_message(failure, {"Cannot verify redirect"});
  }
  return 0;
}
