#include "package/update_way.h"

#include <gtest/gtest.h>

#include <string>

namespace zeltar {
namespace {

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = 1024 * kib;

struct WayCase {
  const char* what;
  ContentWayCost content;
  std::uint64_t package_size;
  std::uint64_t available;
  UpdateWay way;
};

class UpdateWayTable : public ::testing::TestWithParam<WayCase> {};

TEST_P(UpdateWayTable, TheContentWayOnlyWhenClearlyCheaperAndWithRoom) {
  const WayCase& c = GetParam();
  EXPECT_EQ(choose_update_way(c.content, c.package_size, c.available), c.way) << c.what;
}

// What a request costs: a round trip of a 50 ms, 50 Mbit/s link shared by
// eight connections, in bytes.
constexpr std::uint64_t request = 39062;
// Four fifths of a ZIP of 80 MiB and its one request: the most the content
// way may cost.
constexpr std::uint64_t four_fifths = (80 * mib + request) * 4 / 5;
constexpr std::uint64_t plenty = 1024 * mib;

INSTANTIATE_TEST_SUITE_P(
    Table, UpdateWayTable,
    ::testing::Values(
        WayCase{"one changed file of 1 MiB in a package of 80 MiB",
                {350 * kib, 16, mib, 100 * mib}, 80 * mib, plenty, UpdateWay::content},
        WayCase{"nothing to fetch: every file is on disk",
                {0, 0, 0, 100 * mib}, 80 * mib, plenty, UpdateWay::content},
        WayCase{"exactly four fifths of the ZIP's cost",
                {four_fifths - 10 * request, 10, 40 * mib, 100 * mib}, 80 * mib, plenty,
                UpdateWay::content},
        WayCase{"one byte more than four fifths",
                {four_fifths - 10 * request + 1, 10, 40 * mib, 100 * mib}, 80 * mib, plenty,
                UpdateWay::archive},
        WayCase{"few bytes, but a request for each of many small chunks",
                {4 * mib, 2000, 6 * mib, 100 * mib}, 80 * mib, plenty, UpdateWay::archive},
        WayCase{"as many bytes as the ZIP",
                {80 * mib, 1, 200 * mib, 200 * mib}, 80 * mib, plenty, UpdateWay::archive},
        WayCase{"cheaper, and the volume holds the chunks, the files and the margin exactly",
                {10 * mib, 40, 30 * mib, 100 * mib}, 80 * mib, 30 * mib + 100 * mib + 64 * mib,
                UpdateWay::content},
        WayCase{"cheaper, but one byte short of that room: the ZIP, whose own rule decides",
                {10 * mib, 40, 30 * mib, 100 * mib}, 80 * mib,
                30 * mib + 100 * mib + 64 * mib - 1, UpdateWay::archive},
        WayCase{"a small package: one small chunk costs less than its ZIP",
                {300, 1, 900, 40 * kib}, 30 * kib, plenty, UpdateWay::content},
        WayCase{"a small package: three small chunks' requests cost more than its ZIP",
                {900, 3, 2700, 40 * kib}, 30 * kib, plenty, UpdateWay::archive}));

TEST(UpdateWay, TheCostOfAPlanIsWhatItFetchesAndTheFilesItWrites) {
  ContentPlan plan;
  plan.fetch = {{std::string(64, 'a'), 65536, 20000}, {std::string(64, 'b'), 100, 90}};
  plan.files = {{"a.bin", 70000, std::string(64, 'x'), {}, {}},
                {"b.bin", 5, std::string(64, 'y'), std::size_t{3}, {}},
                {"empty", 0, std::string(64, 'z'), {}, {}}};
  const ContentWayCost cost = content_way_cost(plan);
  EXPECT_EQ(cost.stored_bytes, 20090u);
  EXPECT_EQ(cost.requests, 2u);
  EXPECT_EQ(cost.raw_bytes, 65636u);
  EXPECT_EQ(cost.unpacked_bytes, 70005u);

  // A file linked to an installed one takes no new room.
  plan.files.push_back({"linked.bin", 900000, std::string(64, 'w'), std::size_t{4}, {}, true});
  EXPECT_EQ(content_way_cost(plan).unpacked_bytes, 70005u);
}

TEST(UpdateWay, EachWayNeedsItsOwnRoom) {
  EXPECT_EQ(archive_way_space(10 * mib), 94 * mib);
  EXPECT_EQ(content_way_space({1, 2, 3 * mib, 7 * mib}), 74 * mib);
}

}  // namespace
}  // namespace zeltar
