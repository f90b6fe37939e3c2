#include "driver/distribution_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/test_support.h"

namespace zeltar {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TemporaryDirectory;
using testing::write_bytes;

constexpr char state_file[] = "distribution-state.json";

TEST(ReadAcceptedSequence, StoredOrNothingNeverAFailure) {
  const struct {
    std::optional<std::string> contents;  // none: no file at all
    std::optional<std::uint64_t> sequence;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {R"({"sequence":5})", 5},
      {"{\n  \"sequence\": 1797422400\n}", 1797422400},
      {R"({"sequence":18446744073709551615})", 18446744073709551615u},
      {R"({"sequence":0})", std::nullopt},
      {R"({"sequence":-3})", std::nullopt},
      {R"({"sequence":5.5})", std::nullopt},
      {R"({"sequence":4294967297})", 4294967297u},
      {R"({"sequence":1.5})", std::nullopt},
      {R"({"sequence":1e308})", std::nullopt},
      {R"({"sequence":-1})", std::nullopt},
      {R"({"sequence":-4294967295})", std::nullopt},
      {R"({"sequence":18446744073709551616})", std::nullopt},
      {R"({"sequence":"5"})", std::nullopt},
      {R"({"sequence":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([5])", std::nullopt},
      {"5", std::nullopt},
      {"", std::nullopt},
      {R"({"sequence":5)", std::nullopt},
      {std::string("\x00\xff\xfe garbage", 11), std::nullopt},
      {std::string(4096, ' ') + R"({"sequence":5})", std::nullopt},  // above the size limit
  };
  for (const auto& c : cases) {
    TemporaryDirectory root;
    if (c.contents) write_bytes(root.path() / state_file, *c.contents);
    EXPECT_EQ(read_accepted_sequence(InstallationLayout(root.path())), c.sequence)
        << c.contents.value_or("(none)");
  }
}

TEST(ReadAcceptedSequence, DirectoryInPlaceOfTheFileIsNothingStored) {
  TemporaryDirectory root;
  fs::create_directories(root.path() / state_file);
  EXPECT_EQ(read_accepted_sequence(InstallationLayout(root.path())), std::nullopt);
}

TEST(RecordAcceptedSequence, OnlyMovesForward) {
  const struct {
    std::optional<std::string> before;
    std::uint64_t recorded;
    std::string after;
  } cases[] = {
      {std::nullopt, 7, R"({"sequence":7})"},
      {R"({"sequence":7})", 9, R"({"sequence":9})"},
      {R"({"sequence": 9})", 7, R"({"sequence": 9})"},  // left as it was, not rewritten
      {R"({"sequence": 9})", 9, R"({"sequence": 9})"},
      {"damaged", 3, R"({"sequence":3})"},
      {R"({"sequence":0})", 1, R"({"sequence":1})"},
  };
  for (const auto& c : cases) {
    TemporaryDirectory root;
    if (c.before) write_bytes(root.path() / state_file, *c.before);
    record_accepted_sequence(InstallationLayout(root.path()), c.recorded);
    EXPECT_EQ(read_bytes(root.path() / state_file), c.after)
        << c.before.value_or("(none)") << " + " << c.recorded;
  }
}

}  // namespace
}  // namespace zeltar
