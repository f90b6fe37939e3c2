#include "shell/setup_window_rules.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace zeltar {
namespace {

TEST(ProgressPosition, SizelessStepsLeaveTheBarWhereItIs) {
  EXPECT_EQ(progress_position(0, 0), std::nullopt);
  EXPECT_EQ(progress_position(500, 0), std::nullopt);
}

TEST(ProgressPosition, PercentOfTheTotalRoundedDownAndCappedAtOneHundred) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t done, total;
    int position;
  } cases[] = {
      {0, 1'000'000, 0},
      {500'000, 1'000'000, 50},
      {999'999, 1'000'000, 99},
      {1'000'000, 1'000'000, 100},
      {1, 1, 100},
      {1'500'000, 1'000'000, 100},
      {max, 1, 100},
      // done * 100 does not fit 64 bits here; the true share must still show.
      {max / 4, max / 2, 49},
      {max - 1, max, 99},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_position(c.done, c.total), c.position) << c.done << " / " << c.total;
  }
}

TEST(ScaledToDpi, EverySizeOfTheDesignFollowsTheDisplayScale) {
  const struct {
    int value;
    UINT dpi;
    int scaled;
  } cases[] = {
      {42, 96, 42},    {640, 96, 640},  {42, 144, 63},   {42, 192, 84},  {42, 120, 53},
      // Halves round away from zero, as the system's own scaling does.
      {5, 144, 8},     {-27, 144, -41}, {-15, 144, -23}, {-27, 192, -54}, {0, 192, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scaled_to_dpi(c.value, c.dpi), c.scaled) << c.value << " at " << c.dpi;
  }
}

TEST(ScaledToDpi, RectanglesScaleEdgeByEdgeAndFontsKeepTheirWeight) {
  const RECT bar = scaled_to_dpi(RECT{42, 286, 582, 291}, 144);
  EXPECT_EQ(bar.left, 63);
  EXPECT_EQ(bar.top, 429);
  EXPECT_EQ(bar.right, 873);
  EXPECT_EQ(bar.bottom, 437);  // a 5-pixel line becomes 8 pixels thick
  const RECT unchanged = scaled_to_dpi(RECT{360, 315, 582, 355}, 96);
  EXPECT_EQ(unchanged.left, 360);
  EXPECT_EQ(unchanged.bottom, 355);

  const auto heading = scaled_to_dpi(setup_window_look::FontSpec{-27, 600}, 192);
  EXPECT_EQ(heading.height, -54);
  EXPECT_EQ(heading.weight, 600);
}

TEST(FinishedButtonText, FollowsWhetherTheLauncherIsReady) {
  EXPECT_EQ(std::wstring(finished_button_text(true)), L"Открыть лаунчер");
  EXPECT_EQ(std::wstring(finished_button_text(false)), L"Повторить");
}

}  // namespace
}  // namespace zeltar
