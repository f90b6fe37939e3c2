#pragma once

#include <unistd.h>

#include "base/unique_any.h"

namespace zeltar::publisher {

inline void close_descriptor(int fd) noexcept { ::close(fd); }
using unique_descriptor = unique_any<int, &close_descriptor, -1>;

}  // namespace zeltar::publisher
