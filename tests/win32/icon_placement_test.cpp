// Where the minimised dialog draws its 32 by 32 icon.
#include "icon_placement.h"

#include <gtest/gtest.h>

namespace {

struct PlacementCase {
  // x and y are the icon's expected top-left corner, negative once the client area is clearly
  // smaller than the icon.
  RECT client;
  LONG x, y;
};

class MinimizedIconOriginTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(MinimizedIconOriginTest, CentresTruncatingTowardZero) {
  const PlacementCase& c = GetParam();
  // Each axis should give (extent - 32 + 1) / 2: 100 gives 69 / 2 = 34. A right shift would round
  // -1 / 2 down to -1 and fail the 30 by 30 case.
  const POINT p = MinimizedIconOrigin(c.client, 32, 32);
  EXPECT_EQ(p.x, c.x);
  EXPECT_EQ(p.y, c.y);
}

INSTANTIATE_TEST_SUITE_P(
    ClientAreas, MinimizedIconOriginTest,
    ::testing::Values(PlacementCase{{0, 0, 100, 50}, 34, 9},
                      PlacementCase{{0, 0, 33, 33}, 1, 1},
                      PlacementCase{{0, 0, 32, 32}, 0, 0},
                      PlacementCase{{0, 0, 31, 31}, 0, 0},
                      PlacementCase{{0, 0, 30, 30}, 0, 0},  // -1 / 2 is 0
                      PlacementCase{{0, 0, 29, 29}, -1, -1},
                      PlacementCase{{0, 0, 0, 0}, -15, -15},  // -31 / 2 is -15
                      // Only the extent counts, not where the rectangle lies.
                      PlacementCase{{10, 20, 110, 70}, 34, 9}));

TEST(MinimizedIconOrigin, UsesTheGivenIconSize) {
  // Unequal sides catch swapped arguments, which would give 26 and 17 here.
  const POINT p = MinimizedIconOrigin(RECT{0, 0, 100, 50}, 16, 48);
  EXPECT_EQ(p.x, 42);  // (100 - 16 + 1) / 2
  EXPECT_EQ(p.y, 1);   // (50 - 48 + 1) / 2
}

}  // namespace
