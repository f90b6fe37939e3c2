#pragma once

// What the fuzz targets share: a broken invariant stops the run (so the
// fuzzer keeps the input, and the plain corpus replay fails on it too), the
// messages a rule may raise, and a reader that turns the fuzzer's bytes into
// the fields of one call.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace zeltar::fuzzing {

// A small deterministic generator (splitmix64), so that one input always
// draws the same bytes.
inline std::uint64_t next_random(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

[[noreturn]] inline void broken(const char* invariant, std::string_view detail) {
  std::fprintf(stderr, "broken invariant: %s\n  %.*s\n", invariant,
               static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

#define ZELTAR_FUZZ_EXPECT(condition, detail) \
  ((condition) ? void() : ::zeltar::fuzzing::broken(#condition, (detail)))

// A Failure whose message is not one the rule documents is a fault too: the
// user would see a message nobody meant.
inline void expect_message(const Failure& failure, std::initializer_list<std::string_view> known) {
  const std::string_view message = failure.what();
  ZELTAR_FUZZ_EXPECT(failure.code == 0, message);
  ZELTAR_FUZZ_EXPECT(std::find(known.begin(), known.end(), message) != known.end(), message);
}

// What a name the path rules let through can never do, judged without the
// rules' own code: climb out, name a root, a drive or a stream, or carry a
// control character, and it is never empty or longer than 4096 bytes.
inline void expect_contained_name(const std::string& name) {
  ZELTAR_FUZZ_EXPECT(!name.empty() && name.size() <= 4096, name);
  ZELTAR_FUZZ_EXPECT(name.front() != '/' && name.front() != '\\', name);
  ZELTAR_FUZZ_EXPECT(name.find(':') == std::string::npos, name);
  for (const char c : name) ZELTAR_FUZZ_EXPECT(static_cast<unsigned char>(c) >= 0x20, name);
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t stop = name.find_first_of("/\\", start);
    if (stop == std::string::npos) stop = name.size();
    const std::string part = name.substr(start, stop - start);
    ZELTAR_FUZZ_EXPECT(part != "." && part != "..", name);
    start = stop + 1;
  }
}

inline std::string as_text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Fixed-size fields first, little-endian; missing bytes read as zero, so
// every input means something.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint64_t number(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value |= static_cast<std::uint64_t>(at_ < size_ ? data_[at_++] : 0) << (8 * i);
    }
    return value;
  }

  // A text of up to `limit` bytes, its length in the next two bytes.
  std::string text(std::size_t limit) {
    const std::size_t wanted = static_cast<std::size_t>(number(2)) % (limit + 1);
    const std::size_t length = std::min(wanted, size_ - at_);
    std::string result(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return result;
  }

  std::string rest() {
    std::string result(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
    at_ = size_;
    return result;
  }

  bool empty() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace zeltar::fuzzing
