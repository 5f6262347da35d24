/*
 * Runs DeriveTrimmedName over a table of literal paths and compares each result with the exact
 * text expected, or with no proposal at all. The parameterized test runs once per row, and the
 * row's name serves both as the test's name and as its printed form. The test itself creates no
 * files, so Windows and POSIX spellings share one table.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "vamu/rom_trim.h"

using namespace vamu;

namespace {

struct NameCase {
  // Must be unique and use only ASCII letters, digits and underscores, since GoogleTest builds the
  // test name from it.
  const char* name;  // the row's name in the test's output, in words
  const char* input;
  const char* expected;  // nullptr: no proposal
};

// Names the case in test output instead of printing its bytes, which are
// not all text.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// The ending matches in any letter case but is proposed in lower case, and only the last one is
// replaced: "Game.NDS.nds" gives "Game.NDS_trim.nds".
const NameCase kNameCases[] = {
    {"WindowsPath", "C:\\roms\\Game.nds", "C:\\roms\\Game_trim.nds"},
    {"UpperCaseEnding", "C:\\roms\\Game.NDS", "C:\\roms\\Game_trim.nds"},
    {"MixedCaseEndingAndSpace", "C:\\Roms\\My Game.nDs", "C:\\Roms\\My Game_trim.nds"},
    {"IdsEnding", "C:\\roms\\Game.Ids", "C:\\roms\\Game_trim.ids"},
    {"ShortEnding", "C:\\roms\\Game.nd", nullptr},
    {"OtherEnding", "C:\\roms\\Game.srl", nullptr},
    {"NameShorterThanAnEnding", "a.n", nullptr},
    {"EmptyName", "", nullptr},
    {"EndingAlone", ".nds", "_trim.nds"},
    {"DotInAFolderName", "C:\\roms.old\\Game.ids", "C:\\roms.old\\Game_trim.ids"},
    {"EndingOnAFolder", "C:\\dump.nds\\notes", nullptr},
    {"EndingNotLast", "C:\\roms\\Game.nds.bak", nullptr},
    {"EndingTwiceOnlyTheLastReplaced", "C:\\roms\\Game.NDS.nds", "C:\\roms\\Game.NDS_trim.nds"},
    {"AlreadyTrimmedNameGetsAnother", "C:\\roms\\Game_trim.nds", "C:\\roms\\Game_trim_trim.nds"},
    {"EndingWithoutDot", "C:\\roms\\Gamends", nullptr},
    {"TrailingSpace", "C:\\roms\\Game.nds ", nullptr},
    // Bytes above 0x7F before the ending are kept as they are.
    {"HighBytesBeforeTheEnding", "/roms/\xC4\xE3\xBA\xC3.NdS", "/roms/\xC4\xE3\xBA\xC3_trim.nds"},
    {"PosixPath", "/roms/game.ids", "/roms/game_trim.ids"},
    {"HighBytesInTheEnding", "/roms/game.\xCE\xDA", nullptr},
};

class DeriveTrimmedNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(DeriveTrimmedNameTest, ProposesAsTheNamingRuleSays) {
  const NameCase& c = GetParam();
  const std::optional<std::string> got = DeriveTrimmedName(c.input);
  if (c.expected == nullptr) {
    // The message is evaluated only when the check fails, that is when a value exists, so reading
    // *got is valid here.
    EXPECT_FALSE(got.has_value()) << "unexpected proposal " << *got;
  } else {
    // ASSERT leaves the test on an empty result, before the next line dereferences it.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DeriveTrimmedNameTest, testing::ValuesIn(kNameCases),
                         [](const testing::TestParamInfo<NameCase>& p) { return std::string(p.param.name); });

}  // namespace
