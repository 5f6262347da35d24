// Sizes as the text output gives them: binary units with one decimal, the
// share saved by a trim, the size a restore adds, and --bytes's exact counts.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "size_text.h"

using namespace romtrim;

namespace {

// The constants are 64-bit so that sizes such as 4 * kGiB, which 32 bits cannot hold, are worked
// out without wrapping.
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;

struct SizeCase {
  const char* name;
  std::uint64_t bytes;
  const char* decimal;  // SizeForm::Decimal
  const char* shortForm;  // SizeForm::Short
};

// The cases sit on both sides of the unit edges. 52 * 1024 + 300 is 53548 bytes, or 52.29 KiB: one
// decimal gives 52.3 and the short form 52. Under ten the short form keeps its decimal, as with 4
// GiB and 819 MiB, which is 4.7998 GiB and reads 4.8.
const SizeCase kSizeCases[] = {
    {"Zero", 0, "0 bytes", "0 bytes"},
    {"LastBytes", 1023, "1023 bytes", "1023 bytes"},
    {"FirstKiB", kKiB, "1.0 KiB", "1.0 KiB"},
    {"FourKiB", 4 * kKiB, "4.0 KiB", "4.0 KiB"},
    {"TensOfKiB", 52 * kKiB + 300, "52.3 KiB", "52 KiB"},
    // Just below a MiB rounds up to the next unit, not to "1024.0 KiB".
    {"LastByteBelowAMiB", kMiB - 1, "1.0 MiB", "1.0 MiB"},
    {"FirstMiB", kMiB, "1.0 MiB", "1.0 MiB"},
    {"HalfAGiBOfMiB", 512 * kMiB, "512.0 MiB", "512 MiB"},
    {"LastByteBelowAGiB", kGiB - 1, "1.0 GiB", "1.0 GiB"},
    {"FirstGiB", kGiB, "1.0 GiB", "1.0 GiB"},
    {"OverFourGiB", 4 * kGiB + 819 * kMiB, "4.8 GiB", "4.8 GiB"},
};

class SizeTextTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeTextTest, PicksTheUnitAndRounds) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(SizeText(c.bytes, SizeForm::Decimal), c.decimal);
  EXPECT_EQ(SizeText(c.bytes, SizeForm::Short), c.shortForm);
}

// The case's name becomes the end of the test's name, so it has to be unique in the table and hold
// just letters, digits and underscores, or GoogleTest refuses it.
INSTANTIATE_TEST_SUITE_P(Sizes, SizeTextTest, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& p) { return std::string(p.param.name); });

struct ChangeCase {
  const char* name;
  std::uint64_t before, after;
  // Picks the closing words: the share saved for a trim, the size added for a restore.
  bool added;
  const char* human;
  const char* exact;  // with --bytes
};

// Going from 512 to 300 MiB saves 212 of 512, or 41.4%, shown as 41%; 2048 to 700 bytes saves
// 65.8%, shown as 65%. EmptyRun has a size of 0 to divide by and must still give 0%.
const ChangeCase kChangeCases[] = {
    {"TrimOfHalfAGiB", 512 * kMiB, 300 * kMiB, false, "512.0 MiB -> 300.0 MiB, 41% saved",
     "536870912 -> 314572800 bytes, 222298112 saved"},
    {"TrimOfKiB", 4096, 1512, false, "4.0 KiB -> 1.5 KiB, 63% saved", "4096 -> 1512 bytes, 2584 saved"},
    {"TrimBelowAKiB", 2048, 700, false, "2.0 KiB -> 700 bytes, 65% saved", "2048 -> 700 bytes, 1348 saved"},
    {"NothingSaved", 4096, 4096, false, "4.0 KiB -> 4.0 KiB, 0% saved", "4096 -> 4096 bytes, 0 saved"},
    // The share is rounded down: a byte short of all is 99%, not 100%.
    {"AlmostAllSaved", 2 * kGiB, 1, false, "2.0 GiB -> 1 bytes, 99% saved", "2147483648 -> 1 bytes, 2147483647 saved"},
    {"AllSaved", 64 * kKiB, 0, false, "64.0 KiB -> 0 bytes, 100% saved", "65536 -> 0 bytes, 65536 saved"},
    {"EmptyRun", 0, 0, false, "0 bytes -> 0 bytes, 0% saved", "0 -> 0 bytes, 0 saved"},
    {"RestoreAdds", 300 * kMiB, 512 * kMiB, true, "300.0 MiB -> 512.0 MiB, 212.0 MiB added",
     "314572800 -> 536870912 bytes, 222298112 added"},
    {"RestoreOfKiB", 2048, 131072, true, "2.0 KiB -> 128.0 KiB, 126.0 KiB added", "2048 -> 131072 bytes, 129024 added"},
    {"RestoreAddsNothing", 4096, 4096, true, "4.0 KiB -> 4.0 KiB, 0 bytes added", "4096 -> 4096 bytes, 0 added"},
};

class SizeChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(SizeChangeTest, HumanAndExactForms) {
  const ChangeCase& c = GetParam();
  // The last argument stands for --bytes: false gives the rounded units, true the plain counts
  // with no share.
  EXPECT_EQ(SizeChangeText(c.before, c.after, c.added, false), c.human);
  EXPECT_EQ(SizeChangeText(c.before, c.after, c.added, true), c.exact);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeChangeTest, ::testing::ValuesIn(kChangeCases),
                         [](const ::testing::TestParamInfo<ChangeCase>& p) { return std::string(p.param.name); });

}  // namespace
