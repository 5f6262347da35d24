// The dialog's proposal of an output name, on the framework's strings,
// agrees with the core's DeriveTrimmedName.
#include <gtest/gtest.h>

#include "vamu/rom_trim.h"
#include "trimmed_name.h"

using namespace vamu;

namespace {

struct NameCase {
  const char* input;
  const char* proposal;  // nullptr: no proposal
};

class TrimmedNameProposal : public ::testing::TestWithParam<NameCase> {};

TEST_P(TrimmedNameProposal, MatchesTheRuleAndTheCore) {
  const NameCase& c = GetParam();
  // A marker text, so that a refusal can be seen to leave the caller's string alone.
  CString proposal("untouched");
  const BOOL proposed = ProposeTrimmedName(CString(c.input), proposal);
  const std::optional<std::string> core = DeriveTrimmedName(c.input);
  if (c.proposal) {
    EXPECT_TRUE(proposed);
    EXPECT_STREQ(proposal, c.proposal);
    // Stops the test when the core has no name, because reading *core would then be undefined.
    ASSERT_TRUE(core.has_value());
    EXPECT_EQ(*core, c.proposal);
  } else {
    EXPECT_FALSE(proposed);
    EXPECT_STREQ(proposal, "untouched");
    EXPECT_FALSE(core.has_value());
  }
}

// The extension is matched in any letter case and comes back in lower case: Game.NDS gives
// Game_trim.nds. Only the very end of the path counts, so C:\dump.nds\notes and a name with a
// space after .nds get no proposal, while the dot in roms.old does no harm. A bare .nds still
// yields _trim.nds, and a name already ending in _trim gets a second one.
INSTANTIATE_TEST_SUITE_P(
    Table, TrimmedNameProposal,
    ::testing::Values(NameCase{"C:\\roms\\Game.nds", "C:\\roms\\Game_trim.nds"},
                      NameCase{"C:\\roms\\Game.NDS", "C:\\roms\\Game_trim.nds"},
                      NameCase{"C:\\Roms\\My Game.nDs", "C:\\Roms\\My Game_trim.nds"},
                      NameCase{"C:\\roms\\Game.Ids", "C:\\roms\\Game_trim.ids"},
                      NameCase{"C:\\roms\\Game.nd", nullptr},
                      NameCase{"C:\\roms\\Game.srl", nullptr}, NameCase{"a.n", nullptr},
                      NameCase{"", nullptr}, NameCase{".nds", "_trim.nds"},
                      NameCase{"C:\\roms.old\\Game.ids", "C:\\roms.old\\Game_trim.ids"},
                      NameCase{"C:\\dump.nds\\notes", nullptr},
                      NameCase{"C:\\roms\\Game.nds.bak", nullptr},
                      NameCase{"C:\\roms\\Game.NDS.nds", "C:\\roms\\Game.NDS_trim.nds"},
                      NameCase{"C:\\roms\\Game_trim.nds", "C:\\roms\\Game_trim_trim.nds"},
                      NameCase{"C:\\roms\\Gamends", nullptr},
                      NameCase{"C:\\roms\\Game.nds ", nullptr}));

}  // namespace
