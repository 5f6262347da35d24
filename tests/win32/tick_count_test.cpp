// The 64-bit tick count romtrim.exe answers for winpthreads where Windows
// has no GetTickCount64 (XP): GetTickCount carried past its wrap, and a
// count read late by one thread never taking the answer back.
#include <gtest/gtest.h>

#include <cstdint>

#include "tick_count_win32.h"

namespace {

struct WidenCase {
  const char* name;
  std::uint64_t last;  // answered before
  std::uint32_t now;   // GetTickCount
  std::uint64_t want;
};

constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;

const WidenCase kCases[] = {
    {"FirstCount", 0, 5000, 5000},
    {"SameCount", 5000, 5000, 5000},
    {"AheadInTheSameRound", 3 * kWrap + 0x10, 0x20, 3 * kWrap + 0x20},
    {"PastTheWrap", 0xFFFFFFF0, 0x10, kWrap + 0x10},
    {"PastTheWrapInALaterRound", 2 * kWrap + 0xFFFFFF00, 0x100, 3 * kWrap + 0x100},
    {"AlmostHalfTheRangeAhead", 0x10, 0x8000000F, 0x8000000F},
    // Read before another thread answered a later count: that one stands.
    {"ReadBeforeALaterAnswer", 0x1000, 0x0FFF, 0x1000},
    // ...also when the later answer was the first past the wrap.
    {"ReadBeforeTheWrapAnswered", kWrap + 5, 0xFFFFFFFE, kWrap + 5},
};

class WidenTest : public testing::TestWithParam<WidenCase> {};

TEST_P(WidenTest, CarriesPastTheWrapAndNeverGoesBack) {
  const WidenCase& c = GetParam();
  EXPECT_EQ(romtrim::WidenTickCount(c.last, c.now), c.want);
}

INSTANTIATE_TEST_SUITE_P(TickCount, WidenTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WidenCase>& p) { return p.param.name; });

}  // namespace
