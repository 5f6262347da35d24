#include <gtest/gtest.h>

#include <ostream>

#include "vamu/rom_trim.h"

using namespace vamu;

namespace {

struct NameCase {
  const char* input;
  const char* expected;  // nullptr: no proposal
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.input; }

const NameCase kNameCases[] = {
    {"C:\\roms\\Game.nds", "C:\\roms\\Game_trim.nds"},
    {"C:\\roms\\Game.NDS", "C:\\roms\\Game_trim.nds"},
    {"C:\\Roms\\My Game.nDs", "C:\\Roms\\My Game_trim.nds"},
    {"C:\\roms\\Game.Ids", "C:\\roms\\Game_trim.ids"},
    {"C:\\roms\\Game.nd", nullptr},
    {"C:\\roms\\Game.srl", nullptr},
    {"a.n", nullptr},
    {"", nullptr},
    {".nds", "_trim.nds"},
    {"C:\\roms.old\\Game.ids", "C:\\roms.old\\Game_trim.ids"},
    {"C:\\dump.nds\\notes", nullptr},
    {"C:\\roms\\Game.nds.bak", nullptr},
    {"C:\\roms\\Game.NDS.nds", "C:\\roms\\Game.NDS_trim.nds"},
    {"C:\\roms\\Game_trim.nds", "C:\\roms\\Game_trim_trim.nds"},
    {"C:\\roms\\Gamends", nullptr},
    {"C:\\roms\\Game.nds ", nullptr},
    // Bytes above 0x7F before the ending are kept as they are.
    {"/roms/\xC4\xE3\xBA\xC3.NdS", "/roms/\xC4\xE3\xBA\xC3_trim.nds"},
    {"/roms/game.ids", "/roms/game_trim.ids"},
    {"/roms/game.\xCE\xDA", nullptr},
};

class DeriveTrimmedNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(DeriveTrimmedNameTest, ProposesAsTheNamingRuleSays) {
  const NameCase& c = GetParam();
  const std::optional<std::string> got = DeriveTrimmedName(c.input);
  if (c.expected == nullptr) {
    EXPECT_FALSE(got.has_value()) << "unexpected proposal " << *got;
  } else {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DeriveTrimmedNameTest, testing::ValuesIn(kNameCases));

}  // namespace
