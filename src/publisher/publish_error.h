#pragma once

#include <stdexcept>
#include <string>

namespace zeltar::publisher {

// Every refusal of the tool: the message is printed as is, the exit code is 1.
struct PublishError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace zeltar::publisher
