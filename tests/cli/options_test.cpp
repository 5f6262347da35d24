// The command-line parser on its own: argument lists in, settings or the
// usage error out, without starting the program.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "options.h"

using namespace romtrim;

namespace {

// Checks ParseCommandLine mainly through two tables of argument lists, where each row becomes a
// test of its own. Rows of the first table must parse without a stop and satisfy a predicate on
// the settings; rows of the second must stop with a usage error of exactly the given wording. Both
// kinds go through Parse, which builds the argc and argv a main function would get, so the rows
// leave out the program name. A last plain test covers help and version, which the tables have no
// column for, and two parses made one after the other.
ParsedCommandLine Parse(std::vector<std::string> args) {
  // Must come before the pointers are taken: inserting at the front moves the strings, and
  // pointers taken earlier would no longer be valid.
  args.insert(args.begin(), "romtrim");
  std::vector<char*> argv;
  // Bound by reference so that each pointer leads into args itself; a copy would be gone at the
  // end of its iteration. data() is writable and null-terminated, as argv needs.
  for (std::string& a : args) argv.push_back(a.data());
  // argv[argc] is null, as in a real main, and the count below leaves it out: {"-n", "x.nds"}
  // makes four entries and an argc of 3.
  argv.push_back(nullptr);
  // The strings behind argv end with this call, so the result has to hold its own text, not
  // pointers into argv.
  return ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
}

struct ParseCase {
  // Also the last part of the test's name, so it must be unique in its table and made of letters,
  // digits or underscores, or GoogleTest rejects it.
  const char* name;
  std::vector<std::string> args;
  // A row checks just the fields it is about, among them ones that must stay unset, such as
  // !s.output when --output-d stands for --output-dir.
  std::function<bool(const Settings&)> holds;  // what the settings must say
};

// A long option may be cut to a prefix that fits one option alone: --in- can only be --in-place,
// while --in also fits --info and is refused in the table below. An exact name wins over a longer
// one, so --output is not ambiguous with --output-dir. In a bundle, the first option that takes a
// value takes the rest of the word: -nqoout.nds is -n, -q and -o with out.nds.
const ParseCase kParseCases[] = {
    {"AbbreviatedLongOptions", {"--in-", "--dry", "--rec", "x.nds"},
     [](const Settings& s) { return s.inPlace && s.dryRun && s.recursive && !s.quiet; }},
    {"OutputWithEquals", {"--output=a b.nds", "x.nds"},
     [](const Settings& s) { return s.output == "a b.nds" && s.inputs == std::vector<std::string>{"x.nds"}; }},
    {"OutputDirAbbreviated", {"--output-d=out/", "-R", "roms"},
     [](const Settings& s) { return s.outputDir == "out/" && !s.output && s.recursive; }},
    {"OutputAsSeparateWordAfterTheInput", {"x.nds", "--output", "y.nds"},
     [](const Settings& s) { return s.output == "y.nds" && s.inputs.size() == 1; }},
    {"ShortOptionsBundledWithValue", {"-nqoout.nds", "x.nds"},
     [](const Settings& s) { return s.dryRun && s.quiet && s.output == "out.nds"; }},
    {"FillInEverySpelling", {"-r", "--fill=0", "x_trim.nds"},
     [](const Settings& s) { return s.restore && s.fill == 0x00; }},
    {"FillDecimal", {"--verify", "--fill", "255", "x.nds"}, [](const Settings& s) { return s.fill == 0xFF; }},
    {"RepeatedFlagsAreOne", {"-n", "-n", "--dry-run", "x.nds"}, [](const Settings& s) { return s.dryRun; }},
    {"RepeatedDatsAreKeptInOrder", {"--verify", "--dat", "a.dat", "--dat=b.dat", "x.nds"},
     [](const Settings& s) { return s.dats == std::vector<std::string>{"a.dat", "b.dat"}; }},
    {"DoubleDashEndsOptions", {"--", "-i", "--json"},
     [](const Settings& s) { return !s.inPlace && !s.json && s.inputs == std::vector<std::string>{"-i", "--json"}; }},
    {"JobsShortAndLong", {"-j4", "--jobs", "12", "x.nds"}, [](const Settings& s) { return s.jobs == 12u; }},
    {"NoJobsGivenLeavesTheChoice", {"x.nds"}, [](const Settings& s) { return !s.jobs; }},
    {"LaterFillWins", {"-r", "--fill", "0", "--fill", "0xff", "x_trim.nds"},
     [](const Settings& s) { return s.fill == 0xFF; }},
    {"ListWithDat", {"-l", "--dat", "a.dat", "x.nds"},
     [](const Settings& s) { return s.list && s.info && s.dats == std::vector<std::string>{"a.dat"}; }},
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of ParseCase.
// Without it, a row would be printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseCaseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCaseTest, Settings) {
  const ParsedCommandLine parsed = Parse(GetParam().args);
  // Ends the test on a refused line, printing the parser's reason, since checking the settings
  // after that would only add a second, misleading failure.
  ASSERT_EQ(parsed.stop, ParseStop::None) << parsed.problem;
  EXPECT_TRUE(GetParam().holds(parsed.settings));
}

// Tests are named by row, as in Options/ParseCaseTest.Settings/FillDecimal. With the default
// numbering, a row put in the middle would rename those after it.
INSTANTIATE_TEST_SUITE_P(Options, ParseCaseTest, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.name); });

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  // The whole message, without the "romtrim: " the program puts before its errors.
  const char* problem;
};

// The wording is fixed down to the order in which an ambiguous prefix lists its candidates. An
// ambiguous or unknown long option is quoted as typed, less any =value, but a repeated output is
// reported as -o even when one was spelled --output. The job rows sit on both edges of 1 to 256,
// with 0 and 257, and "+2" is refused although its value is in range.
const RefusedCase kRefusedCases[] = {
    {"AmbiguousPrefix", {"--in", "x.nds"}, "option '--in' is ambiguous (--in-place, --info)"},
    {"AmbiguousWithValue", {"--f=1", "x.nds"}, "option '--f' is ambiguous (--fill, --force, --fixdat)"},
    {"FlagGivenAValue", {"--json=yes", "x.nds"}, "option '--json' takes no value"},
    {"AbbreviatedFlagGivenAValue", {"--for=1", "x.nds"}, "option '--for' takes no value"},
    {"OutputTwice", {"-o", "a", "--output=b", "x.nds"}, "-o given twice"},
    {"DatWithoutFile", {"--verify", "x.nds", "--dat"}, "option --dat needs a FILE"},
    {"DatWithInfo", {"-I", "--dat", "a.dat", "x.nds"}, "--dat does not go with --info"},
    {"OnlyMatchedWithList", {"-l", "--dat", "a.dat", "--only-matched", "x.nds"},
     "--only-matched and --dat-names do not go with --list"},
    {"DatNamesWithList", {"--list", "--dat", "a.dat", "--dat-names", "x.nds"},
     "--only-matched and --dat-names do not go with --list"},
    {"OnlyMatchedWithoutDat", {"--only-matched", "x.nds"},
     "--only-matched and --dat-names go only with --dat, and not with --verify"},
    {"DatNamesWithVerify", {"--verify", "--dat", "a.dat", "--dat-names", "x.nds"},
     "--only-matched and --dat-names go only with --dat, and not with --verify"},
    {"DatNamesWithOutput", {"--dat", "a.dat", "--dat-names", "-o", "y.nds", "x.nds"},
     "--dat-names goes with neither -o nor -i"},
    {"VerifyWithForce", {"--verify", "-f", "x.nds"},
     "--verify goes with none of -o, -i, --output-dir, -n, --restore, --info and --force"},
    {"FixdatWithoutDat", {"--verify", "--fixdat", "m.dat", "x.nds"}, "--fixdat goes only with --verify and --dat"},
    {"FixdatWithoutVerify", {"-r", "--dat", "a.dat", "--fixdat", "m.dat", "x_trim.nds"},
     "--fixdat goes only with --verify and --dat"},
    {"FixdatTwice", {"--verify", "--dat", "a.dat", "--fixdat", "m.dat", "--fixdat", "n.dat", "x.nds"},
     "--fixdat given twice"},
    {"FixdatBlank", {"--verify", "--dat", "a.dat", "--fixdat", " ", "x.nds"}, "--fixdat needs a non-empty FILE"},
    {"FixdatWithoutFile", {"--verify", "x.nds", "--fixdat"}, "option --fixdat needs a FILE"},
    {"InfoWithInPlace", {"-I", "-i", "x.nds"}, "--info goes with none of -o, -i, --output-dir, --restore and --force"},
    {"FillNotAByte", {"-r", "--fill", "0x1FF", "x.nds"}, "--fill takes 0xFF or 0x00"},
    {"FillWithTrailingText", {"-r", "--fill", "0xffz", "x.nds"}, "--fill takes 0xFF or 0x00"},
    {"JobsZero", {"-j", "0", "x.nds"}, "-j (--jobs) takes a number from 1 to 256"},
    {"JobsNotANumber", {"--jobs=many", "x.nds"}, "-j (--jobs) takes a number from 1 to 256"},
    {"JobsSigned", {"-j", "+2", "x.nds"}, "-j (--jobs) takes a number from 1 to 256"},
    {"JobsTooMany", {"-j", "257", "x.nds"}, "-j (--jobs) takes a number from 1 to 256"},
    {"JobsWithoutCount", {"x.nds", "-j"}, "option -j (--jobs) needs a number N"},
    {"UnknownAfterDoubleDashIsAnInput", {"--bogus", "--", "x.nds"}, "unknown option '--bogus'"},
    // Refused by the program with its usage error and hint (two of these run
    // the program itself, in tests/cli/romtrim_cli_test.cpp).
    {"NoInput", {}, "no INPUT given"},
    {"OptionsButNoInput", {"-n", "-q"}, "no INPUT given"},
    {"UnknownShortOption", {"-x", "game.nds"}, "unknown option '-x'"},
    {"UnknownLongOption", {"--frobnicate=1", "game.nds"}, "unknown option '--frobnicate'"},
    {"ValueForAFlag", {"--quiet=yes", "game.nds"}, "option '--quiet' takes no value"},
    {"OutputWithoutPath", {"game.nds", "-o"}, "option -o (--output) needs a PATH"},
    {"OutputWithSeveralInputs", {"-o", "x.nds", "game.nds", "other.IDS"}, "-o takes exactly one INPUT"},
    {"OutputWithInPlace", {"-o", "x.nds", "-i", "game.nds"}, "-o and -i cannot be used together"},
    {"EmptyOutput", {"-o", "", "game.nds"}, "-o needs a non-empty PATH"},
    {"EmptyLongOutput", {"--output=", "game.nds"}, "-o needs a non-empty PATH"},
    {"BlankOutput", {"-o", "  ", "game.nds"}, "-o needs a non-empty PATH"},
    {"LeadingDashNameWithoutDoubleDash", {"-dash.nds"}, "unknown option '-d'"},
    {"AmbiguousAbbreviation", {"--f", "game.nds"}, "option '--f' is ambiguous (--fill, --force, --fixdat)"},
    {"FillWithoutRestore", {"--fill", "0xFF", "game.nds"}, "--fill goes only with --restore or --verify"},
    {"OutputGivenTwice", {"-o", "a.nds", "-o", "b.nds", "game.nds"}, "-o given twice"},
    {"FillNotAFiller", {"-r", "--fill", "7", "old_trim.nds"}, "--fill takes 0xFF or 0x00"},
    {"FillWithoutByte", {"-r", "old_trim.nds", "--fill"}, "option --fill needs a BYTE"},
    {"OutputDirWithoutDir", {"game.nds", "--output-dir"}, "option --output-dir needs a DIR"},
    {"EmptyOutputDir", {"--output-dir=", "game.nds"}, "--output-dir needs a non-empty DIR"},
    {"OutputDirGivenTwice", {"--output-dir", "a", "--output-dir", "b", "game.nds"}, "--output-dir given twice"},
    {"OutputDirWithOutput", {"--output-dir", "out", "-o", "x.nds", "game.nds"},
     "--output-dir goes with neither -o nor -i"},
    {"OutputDirWithInPlace", {"-i", "--output-dir", "out", "game.nds"}, "--output-dir goes with neither -o nor -i"},
    {"OutputDirWithInfo", {"-I", "--output-dir", "out", "game.nds"},
     "--info goes with none of -o, -i, --output-dir, --restore and --force"},
    {"OutputDirWithVerify", {"--verify", "--output-dir", "out", "game.nds"},
     "--verify goes with none of -o, -i, --output-dir, -n, --restore, --info and --force"},
    {"OutputAbbreviatedIsAmbiguous", {"--out=x.nds", "game.nds"},
     "option '--out' is ambiguous (--output, --output-dir)"},
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedCaseTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCaseTest, UsageError) {
  const ParsedCommandLine parsed = Parse(GetParam().args);
  // Not an ASSERT, so that a wrong stop still shows the message that came with it.
  EXPECT_EQ(parsed.stop, ParseStop::Usage);
  EXPECT_EQ(parsed.problem, GetParam().problem);
}

// The prefix Options can be used again because the suite name differs.
INSTANTIATE_TEST_SUITE_P(Options, RefusedCaseTest, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

// The first line would be refused without --help, as -o and -i exclude each other.
TEST(OptionsTest, HelpAndVersionWinOverEverythingElse) {
  // Help comes first even after a usage problem of the combination, and
  // before version.
  EXPECT_EQ(Parse({"-o", "a", "-i", "--help"}).stop, ParseStop::Help);
  // Help wins although it is written second, so the order of the words does not decide.
  EXPECT_EQ(Parse({"--version", "--help"}).stop, ParseStop::Help);
  // No INPUT is given here either, and that must not turn into a usage error.
  EXPECT_EQ(Parse({"-V"}).stop, ParseStop::Version);
  // A parse after another starts over: no state carries from the first.
  EXPECT_EQ(Parse({"-x", "a.nds"}).problem, "unknown option '-x'");
  const ParsedCommandLine again = Parse({"a.nds"});
  EXPECT_EQ(again.stop, ParseStop::None);
  // Comparing the whole list would also show an input left over from the parse before, or the
  // program name taken for one.
  EXPECT_EQ(again.settings.inputs, std::vector<std::string>{"a.nds"});
}

}  // namespace
