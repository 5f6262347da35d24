// Reading DAT files: the two real samples, the text form's quoting, entries
// that are skipped with a warning, files that do not read, and a DAT of
// real size in both forms.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "big_dat.h"
#include "vamu/dat.h"

namespace {

using vamu::DatEntry;
using vamu::DatFile;
using vamu::DatForm;
using vamu::DatStatus;
using vamu::ParseDat;
using vamu::ToHex;

// Most tests hand DAT text to ParseDat, and the rest go through ReadDatFile with the samples or
// with files written to a temporary folder; both give a DatFile holding status, form, entries,
// warnings and error. Two kinds of trouble are kept apart: an entry with bad or absent values is
// dropped with a warning while the others are kept, but broken syntax makes the whole file
// Malformed with no entries. Line numbers are part of what is checked, so the line breaks in the
// inline texts matter. The generated DAT is written out in each form and must read back unchanged.
const std::string kSamples = VAMU_DAT_SAMPLES;

// One rom block of the text form with good digests, and the same in XML.
std::string TextGame(const std::string& name, const std::string& rom) {
  // Takes exactly four lines, with the rom on the third. The line numbers expected by the broken
  // and malformed cases are counted from this layout.
  return "game (\n\tname \"" + name + "\"\n\trom ( " + rom + " )\n)\n";
}
const std::string kGoodRom =
    "name \"x.nds\" size 512 crc 0A670778 md5 160FAEB4A7BBBCB655604B7F886601D4 sha1 "
    "FEC0D9C589E277657FA6D322E692BCDAFC64DFF4 serial \"ABCE\"";

struct SampleEntry {
  // Position in DatFile::entries, which follows the order of the file.
  std::size_t index;
  std::string name;
  std::string romName;
  std::string serial;
  std::uint64_t size;
  const char* crc32;
  const char* md5;
  const char* sha1;
  // Where the entry's rom stands in each form. The sample spends five lines on a game in text and
  // four in XML, so entry 13 is at 9 + 13 * 5 = 74 and at 10 + 13 * 4 = 62.
  std::size_t textLine;
  std::size_t xmlLine;
};

// Chosen for what could go wrong: an apostrophe at the very start, an entry with no serial whose
// rom name differs from the game name, an ampersand that XML must escape, and the last of the 23
// entries, which shows that nothing shifted on the way.
const SampleEntry kSampleEntries[] = {
    {0, "'Chou' Kowai Hanashi DS - Ao no Shou (Japan)", "'Chou' Kowai Hanashi DS - Ao no Shou (Japan).nds",
     "BKAJ", 134217728, "6131f00f", "08ba3cbebe3fa36f5554e6a02c5d8e97",
     "d31627ec4d6689a5b024c53eafae8ef4543a1063", 9, 10},
    {13, "Gurgosus Bowling DS (World) (v1.1) (No Sound)",
     "Gurgosus Bowling DS (World) (v1.1) (No Sound) (Aftermarket) (Unl).nds", "", 1056768, "c73a7a06",
     "0bfba3f13049f6160498997260cb31e4", "8667d893f33bf6944125d4544106e237da0efe3e", 74, 62},
    {19, "Nintendogs - Miniature Dachshund & Friends (Japan) (Rev 1)",
     "Nintendogs - Miniature Dachshund & Friends (Japan) (Rev 1).nds", "ADGJ", 33554432, "9920f801",
     "94bef69e740e4b6a777eeecab0d7c7bc", "0e22a10d34dff7d5976700ba7fdb542c2be77c50", 104, 86},
    {22, "Shepherd's Crossing 2 DS (USA)", "Shepherd's Crossing 2 DS (USA).nds", "BE2E", 8388608,
     "f08ec336", "ef3a0673a5777f9413c7d0672da9f6a3", "244762a93ca133ae51446f71f318b787167937f9", 119, 98},
};

struct SampleForm {
  const char* file;
  DatForm form;
};

class Samples : public testing::TestWithParam<SampleForm> {};

TEST_P(Samples, ReadWithEveryEntry) {
  const DatFile dat = vamu::ReadDatFile(kSamples + "/" + GetParam().file);
  ASSERT_EQ(dat.status, DatStatus::Ok) << dat.errorLine << ": " << dat.error;
  EXPECT_EQ(dat.form, GetParam().form);
  EXPECT_EQ(dat.name, "Nintendo - Nintendo DS");
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(dat.warnings.empty()) << dat.warnings.front().reason;
  ASSERT_EQ(dat.entries.size(), 23u);
  const bool text = GetParam().form == DatForm::ClrmameproText;
  for (const SampleEntry& want : kSampleEntries) {
    SCOPED_TRACE(want.name);
    const DatEntry& e = dat.entries[want.index];
    EXPECT_EQ(e.name, want.name);
    EXPECT_EQ(e.romName, want.romName);
    EXPECT_EQ(e.serial, want.serial);
    EXPECT_EQ(e.size, want.size);
    // ToHex gives lower case, so the expected digests are written that way whatever case the file
    // uses.
    EXPECT_EQ(ToHex(e.digests.crc32), want.crc32);
    EXPECT_EQ(ToHex(e.digests.md5), want.md5);
    EXPECT_EQ(ToHex(e.digests.sha1), want.sha1);
    EXPECT_EQ(e.line, text ? want.textLine : want.xmlLine);
  }
}

INSTANTIATE_TEST_SUITE_P(BothForms, Samples,
                         testing::Values(SampleForm{"nds-sample.dat", DatForm::ClrmameproText},
                                         SampleForm{"nds-sample.xml", DatForm::LogiqxXml}),
                         [](const testing::TestParamInfo<SampleForm>& i) {
                           return i.param.form == DatForm::LogiqxXml ? std::string("Xml") : std::string("Text");
                         });

TEST(SamplesAgree, BothFormsGiveTheSameEntries) {
  const DatFile text = vamu::ReadDatFile(kSamples + "/nds-sample.dat");
  const DatFile xml = vamu::ReadDatFile(kSamples + "/nds-sample.xml");
  // Has to stop the test on a mismatch, because the loop indexes both lists by the size of one.
  ASSERT_EQ(text.entries.size(), xml.entries.size());
  for (std::size_t i = 0; i < text.entries.size(); ++i) {
    SCOPED_TRACE(text.entries[i].name);
    EXPECT_EQ(text.entries[i].name, xml.entries[i].name);
    EXPECT_EQ(text.entries[i].romName, xml.entries[i].romName);
    EXPECT_EQ(text.entries[i].serial, xml.entries[i].serial);
    EXPECT_EQ(text.entries[i].size, xml.entries[i].size);
    // The line is the one thing not compared, as it differs between the two files.
    EXPECT_EQ(text.entries[i].digests, xml.entries[i].digests);
  }
}

// ---- The text form's quoting and layout ----

struct TextCase {
  const char* name;
  std::string content;
  std::string gameName;  // of the one entry read
  std::string romName;
  std::string serial;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// Starts with a space so it can follow a name directly, and holds no serial so that each case can
// add its own or leave it out.
const std::string kDigests =
    " size 512 crc 0A670778 md5 160FAEB4A7BBBCB655604B7F886601D4 sha1 FEC0D9C589E277657FA6D322E692BCDAFC64DFF4";

// Each row reads to one entry without warnings. Inside quotes only the next quote ends a value, so
// parentheses are plain text and a backslash before the closing quote belongs to the value: "y\"
// reads as y\. A serial on the rom wins over one on the game (BBBB over AAAA), and the game's is
// used when the rom has none, even if it is written after the rom block. Unknown blocks and keys
// are passed over.
std::vector<TextCase> TextCases() {
  return {
      {"ParenthesesAndSpacesInQuotes",
       "game ( name \"A (B) ) C (\" rom ( name \"a (1).nds\"" + kDigests + " ) )", "A (B) ) C (", "a (1).nds", ""},
      {"BareValues", "game ( name Bare rom ( name bare.nds" + kDigests + " serial ABCE ) )", "Bare", "bare.nds",
       "ABCE"},
      {"BackslashIsJustABackslash",
       "game ( name \"C:\\dir\\n x\\\" rom ( name \"y\\\"" + kDigests + " ) )", "C:\\dir\\n x\\", "y\\", ""},
      {"EmptyQuotedSerialIsNone", "game ( name \"G\" serial \"\" rom ( name \"\"" + kDigests + " serial \"\" ) )", "G",
       "", ""},
      {"GameSerialWhenRomHasNone", "game ( name G serial \"TBRE\" rom ( name r" + kDigests + " ) )", "G", "r", "TBRE"},
      {"RomSerialBeforeGameSerial",
       "game ( name G serial \"AAAA\" rom ( name r" + kDigests + " serial BBBB ) )", "G", "r", "BBBB"},
      {"ValuesRightAgainstParentheses",
       "game(name \"G\"rom(name \"r\"" + kDigests + ")serial \"SSSS\")", "G", "r", "SSSS"},
      {"CrLfAndTabs", "clrmamepro (\r\n\tname \"N\"\r\n)\r\ngame (\r\n\tname \"G\"\r\n\trom ( name \"r\"" + kDigests +
                          " )\r\n)\r\n", "G", "r", ""},
      {"ByteOrderMark", "\xEF\xBB\xBFgame ( name G rom ( name r" + kDigests + " ) )", "G", "r", ""},
      {"OtherBlocksAndKeysLeftAlone",
       "emulator ( name \"x\" extra ( odd 1 ) )\ngame ( name G year 2005 release ( name \"G\" region USA ) "
       "rom ( name r" + kDigests + " flags verified ) sample ( name s ) )\nresource ( name neogeo )",
       "G", "r", ""},
      {"LowerCaseHex",
       "game ( name G rom ( name r size 512 crc 0a670778 md5 160faeb4a7bbbcb655604b7f886601d4 sha1 "
       "fec0d9c589e277657fa6d322e692bcdafc64dff4 ) )", "G", "r", ""},
      {"UnicodeNamesKept", "game ( name \"Pok\xC3\xA9mon \xE3\x81\x82\" rom ( name r" + kDigests + " ) )",
       "Pok\xC3\xA9mon \xE3\x81\x82", "r", ""},
  };
}

class TextForm : public testing::TestWithParam<TextCase> {};

// Every row uses the same size and digests, so these are checked against constants and the row
// lists just the names and the serial.
TEST_P(TextForm, ReadsTheOneEntry) {
  const TextCase& c = GetParam();
  const DatFile dat = ParseDat(c.content);
  ASSERT_EQ(dat.status, DatStatus::Ok) << "line " << dat.errorLine << ": " << dat.error;
  EXPECT_EQ(dat.form, DatForm::ClrmameproText);
  EXPECT_TRUE(dat.warnings.empty()) << dat.warnings.front().reason;
  ASSERT_EQ(dat.entries.size(), 1u);
  EXPECT_EQ(dat.entries[0].name, c.gameName);
  EXPECT_EQ(dat.entries[0].romName, c.romName);
  EXPECT_EQ(dat.entries[0].serial, c.serial);
  EXPECT_EQ(dat.entries[0].size, 512u);
  // Holds for rows written in upper and in lower case, as the digest is compared as bytes turned
  // back to hex.
  EXPECT_EQ(ToHex(dat.entries[0].digests.sha1), "fec0d9c589e277657fa6d322e692bcdafc64dff4");
}

INSTANTIATE_TEST_SUITE_P(Quoting, TextForm, testing::ValuesIn(TextCases()),
                         [](const testing::TestParamInfo<TextCase>& i) { return i.param.name; });

// The third rom has no digests, which would normally earn a warning; its nodump flag is what keeps
// it quiet.
TEST(TextForm, EveryRomOfAGameIsAnEntryAndANodumpIsLeftOutQuietly) {
  const DatFile dat = ParseDat("game ( name G\n rom ( name a" + kDigests + " )\n rom ( name b" + kDigests +
                               " )\n rom ( name c size 512 flags nodump ) )");
  ASSERT_EQ(dat.status, DatStatus::Ok);
  EXPECT_TRUE(dat.warnings.empty());
  ASSERT_EQ(dat.entries.size(), 2u);
  EXPECT_EQ(dat.entries[0].romName, "a");
  EXPECT_EQ(dat.entries[1].romName, "b");
  EXPECT_EQ(dat.entries[1].name, "G");
  EXPECT_EQ(dat.entries[1].line, 3u);
}

// ---- What the XML form's names hold ----

// A name reads the same on every system: a reference gives its character,
// a control character too (XML 1.0 forbids the C0 ones, but DATs from the
// internet hold them, and what the names hold is for those who show them
// to quote), and an ampersand that starts no reference XML knows is kept as
// written rather than costing the whole DAT.
struct XmlNameCase {
  const char* name;
  // Put into the XML as it stands, without escaping, so it must not hold a double quote or '<'.
  std::string written;  // as the game's and the rom's name attributes give it
  std::string read;
};

void PrintTo(const XmlNameCase& c, std::ostream* os) { *os << c.name; }

// The references give the characters 27 (0x1B) and 7. XML itself defines five named entities and
// eacute is not among them, so it stays as text.
const XmlNameCase kXmlNames[] = {
    {"C0ControlDecimalReference", "A&#27;[31m", "A\x1b[31m"},
    {"C0ControlHexReference", "A&#x1B;]0;x&#x7;", "A\x1b]0;x\x07"},
    {"BareAmpersandKept", "Tom & Jerry", "Tom & Jerry"},
    {"UnknownEntityKeptAsWritten", "Pok&eacute;mon", "Pok&eacute;mon"},
};

class XmlName : public testing::TestWithParam<XmlNameCase> {};

TEST_P(XmlName, ReadsAlikeEverywhere) {
  const XmlNameCase& c = GetParam();
  // The rom element starts on the third line, which the last check relies on.
  const DatFile dat = ParseDat("<datafile>\n<game name=\"" + c.written + "\">\n<rom name=\"" + c.written +
                               "\" size=\"512\" crc=\"0a670778\" md5=\"160faeb4a7bbbcb655604b7f886601d4\" "
                               "sha1=\"fec0d9c589e277657fa6d322e692bcdafc64dff4\"/>\n</game>\n</datafile>\n");
  ASSERT_EQ(dat.status, DatStatus::Ok) << "line " << dat.errorLine << ": " << dat.error;
  ASSERT_EQ(dat.entries.size(), 1u);
  EXPECT_EQ(dat.entries[0].name, c.read);
  EXPECT_EQ(dat.entries[0].romName, c.read);
  EXPECT_EQ(dat.entries[0].line, 3u);
}

INSTANTIATE_TEST_SUITE_P(Xml, XmlName, testing::ValuesIn(kXmlNames),
                         [](const testing::TestParamInfo<XmlNameCase>& i) { return i.param.name; });

// Which game holds each rom, in both forms: games of one name (betas told
// apart by an id) are games of their own, the roms of one game share it,
// and a game that lists no rom still takes its place.
TEST(GameIndex, EachGameHasItsOwnPlaceAmongTheGames) {
  // Four games in a row, the third without a rom. Were games told apart by name, the first, second
  // and fourth would fall together.
  const std::string text = "game ( name Same rom ( name a" + kDigests + " ) )\ngame ( name Same rom ( name b" +
                           kDigests + " ) rom ( name c" + kDigests + " ) )\ngame ( name Empty )\n" +
                           "game ( name Same rom ( name d" + kDigests + " ) )\n";
  const std::string rom = "size=\"512\" crc=\"0a670778\" md5=\"160faeb4a7bbbcb655604b7f886601d4\" "
                          "sha1=\"fec0d9c589e277657fa6d322e692bcdafc64dff4\"";
  // The same games as in the text, in the same order, so that one expected list serves both.
  const std::string xml = "<datafile>\n<game name=\"Same\" id=\"1\"><rom name=\"a\" " + rom +
                          "/></game>\n<game name=\"Same\" id=\"2\"><rom name=\"b\" " + rom + "/><rom name=\"c\" " +
                          rom + "/></game>\n<game name=\"Empty\"/>\n<game name=\"Same\" id=\"3\"><rom name=\"d\" " +
                          rom + "/></game>\n</datafile>\n";
  for (const std::string& content : {text, xml}) {
    const DatFile dat = ParseDat(content);
    ASSERT_EQ(dat.status, DatStatus::Ok) << dat.error;
    ASSERT_EQ(dat.entries.size(), 4u);
    std::vector<std::size_t> games;
    for (const DatEntry& e : dat.entries) games.push_back(e.gameIndex);
    // The game without a rom takes number 2 though no entry carries it, so the last rom belongs to
    // game 3.
    EXPECT_EQ(games, (std::vector<std::size_t>{0, 1, 1, 3})) << content;
    EXPECT_EQ(dat.warnings.size(), 1u);  // the game with no rom
  }
}

// ---- Broken entries: skipped, with a warning, the rest read ----

struct BrokenEntryCase {
  const char* name;
  DatForm form;
  std::string entry;  // the broken one, which starts on line 2 of its file
  // The rom's line when one of its values is at fault, the game's line when there is no rom at
  // all.
  std::size_t line;   // of the warning
  std::string message;
};

void PrintTo(const BrokenEntryCase& c, std::ostream* os) { *os << c.name; }

std::string XmlRom(const std::string& attributes) {
  return "\t<game name=\"Broken\">\n\t\t<rom " + attributes + "/>\n\t</game>\n";
}
// A single line, so adding it moves later lines by just one.
const std::string kXmlGood =
    "<game name=\"Good\"><rom name=\"g.nds\" size=\"512\" crc=\"0a670778\" "
    "md5=\"160faeb4a7bbbcb655604b7f886601d4\" sha1=\"fec0d9c589e277657fa6d322e692bcdafc64dff4\"/></game>\n";

std::vector<BrokenEntryCase> BrokenEntryCases() {
  const std::string md5 = " md5 160FAEB4A7BBBCB655604B7F886601D4";
  const std::string sha1 = " sha1 FEC0D9C589E277657FA6D322E692BCDAFC64DFF4";
  const std::string crcMd5Sha1 = " crc 0A670778" + md5 + sha1;
  const std::string xmlDigests =
      " crc=\"0a670778\" md5=\"160faeb4a7bbbcb655604b7f886601d4\" sha1=\"fec0d9c589e277657fa6d322e692bcdafc64dff4\"";
  return {
      {"NoSize", DatForm::ClrmameproText, TextGame("Broken", "name b" + crcMd5Sha1), 4,
       "entry 'Broken' skipped: it has no size"},
      {"SizeNotANumber", DatForm::ClrmameproText, TextGame("Broken", "name b size 12k" + crcMd5Sha1), 4,
       "entry 'Broken' skipped: its size '12k' is not a number of bytes"},
      {"SizeTooLarge", DatForm::ClrmameproText,
       TextGame("Broken", "name b size 18446744073709551616" + crcMd5Sha1), 4,
       "entry 'Broken' skipped: its size '18446744073709551616' is not a number of bytes"},
      {"NoCrc", DatForm::ClrmameproText, TextGame("Broken", "name b size 512" + md5 + sha1), 4,
       "entry 'Broken' skipped: it has no CRC-32"},
      {"CrcTooShort", DatForm::ClrmameproText, TextGame("Broken", "name b size 512 crc A670778" + md5 + sha1),
       4, "entry 'Broken' skipped: its CRC-32 'A670778' is not 8 hex digits"},
      {"CrcNotHex", DatForm::ClrmameproText, TextGame("Broken", "name b size 512 crc 0A67077G" + md5 + sha1),
       4, "entry 'Broken' skipped: its CRC-32 '0A67077G' is not 8 hex digits"},
      {"Md5TooLong", DatForm::ClrmameproText,
       TextGame("Broken", "name b size 512 crc 0A670778 md5 160FAEB4A7BBBCB655604B7F886601D400" + sha1), 4,
       "entry 'Broken' skipped: its MD5 '160FAEB4A7BBBCB655604B7F886601D400' is not 32 hex digits"},
      {"NoSha1", DatForm::ClrmameproText, TextGame("Broken", "name b size 512 crc 0A670778" + md5), 4,
       "entry 'Broken' skipped: it has no SHA-1"},
      {"NoRom", DatForm::ClrmameproText, "game (\n\tname \"Broken\"\n)\n", 2,
       "entry 'Broken' skipped: it lists no rom"},
      {"LongValueKeptWhole", DatForm::ClrmameproText,
       TextGame("Broken", "name b size 512 crc " + std::string(60, 'F') + md5 + sha1), 4,
       "entry 'Broken' skipped: its CRC-32 '" + std::string(60, 'F') + "' is not 8 hex digits"},
      {"XmlNoCrc", DatForm::LogiqxXml,
       XmlRom("name=\"b\" size=\"512\" md5=\"160faeb4a7bbbcb655604b7f886601d4\" "
              "sha1=\"fec0d9c589e277657fa6d322e692bcdafc64dff4\""),
       3, "entry 'Broken' skipped: it has no CRC-32"},
      {"XmlSizeNegative", DatForm::LogiqxXml, XmlRom("name=\"b\" size=\"-512\"" + xmlDigests), 3,
       "entry 'Broken' skipped: its size '-512' is not a number of bytes"},
      {"XmlSha1NotHex", DatForm::LogiqxXml,
       XmlRom("name=\"b\" size=\"512\" crc=\"0a670778\" md5=\"160faeb4a7bbbcb655604b7f886601d4\" "
              "sha1=\"zec0d9c589e277657fa6d322e692bcdafc64dff4\""),
       3, "entry 'Broken' skipped: its SHA-1 'zec0d9c589e277657fa6d322e692bcdafc64dff4' is not 40 hex digits"},
      {"XmlNoRom", DatForm::LogiqxXml, "\t<game name=\"Broken\">\n\t\t<description>x</description>\n\t</game>\n",
       2, "entry 'Broken' skipped: it lists no rom"},
  };
}

class BrokenEntry : public testing::TestWithParam<BrokenEntryCase> {};

TEST_P(BrokenEntry, IsSkippedWithAWarningAndTheRestReads) {
  const BrokenEntryCase& c = GetParam();
  std::string content;
  if (c.form == DatForm::LogiqxXml) {
    content = "<datafile>\n" + c.entry + kXmlGood + "</datafile>\n";
  } else {
    content = "\n" + c.entry + TextGame("Good", kGoodRom);
  }
  const DatFile dat = ParseDat(content);
  ASSERT_EQ(dat.status, DatStatus::Ok) << "line " << dat.errorLine << ": " << dat.error;
  EXPECT_EQ(dat.form, c.form);
  // The good entry comes after the broken one, so this shows that reading went on past it.
  ASSERT_EQ(dat.entries.size(), 1u);
  EXPECT_EQ(dat.entries[0].name, "Good");
  ASSERT_EQ(dat.warnings.size(), 1u);
  EXPECT_EQ(dat.warnings[0].line, c.line);
  // The caller passes in how names and values from the file are quoted; plain single quotes are
  // enough here. The function is found through the namespace of the warning's type, without a
  // using line.
  EXPECT_EQ(DescribeDatWarning(dat.warnings[0], [](const std::string& t) { return "'" + t + "'"; }), c.message);
}

INSTANTIATE_TEST_SUITE_P(BothForms, BrokenEntry, testing::ValuesIn(BrokenEntryCases()),
                         [](const testing::TestParamInfo<BrokenEntryCase>& i) { return i.param.name; });

// Each rom lacks all three digests yet gives one warning, so there are two in total. With nothing
// left to list, the status is NoEntries and there is an error text as well.
TEST(BrokenEntry, AFileOfOnlyBrokenEntriesListsNone) {
  const DatFile dat = ParseDat(TextGame("A", "name a size 1") + TextGame("B", "name b size 2"));
  EXPECT_EQ(dat.status, DatStatus::NoEntries);
  EXPECT_EQ(dat.warnings.size(), 2u);
  EXPECT_FALSE(dat.error.empty());
}

// ---- Files that do not read: an error with the line ----

struct MalformedCase {
  const char* name;
  DatForm form;
  std::string content;
  // Where the fault is reported, which for an unclosed block is the line that opened it, not the
  // end of the file.
  std::size_t line;
  std::string message;  // the whole text (for XML, ours and then pugixml's words)
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

std::vector<MalformedCase> MalformedCases() {
  const std::string good = TextGame("Good", kGoodRom);  // 4 lines
  return {
      {"QuoteNotClosed", DatForm::ClrmameproText, good + "game (\n\tname \"Open\n\trom ( name x )\n)\n", 6,
       "a quoted value is not closed on its line"},
      {"QuoteNotClosedAtEnd", DatForm::ClrmameproText, good + "game ( name \"Open", 5,
       "a quoted value is not closed on its line"},
      {"BlockNotClosed", DatForm::ClrmameproText, good + "\ngame (\n\tname \"G\"\n\trom ( " + kGoodRom + " )\n", 6,
       "the block 'game (' is not closed before the end of the file"},
      {"InnerBlockNotClosed", DatForm::ClrmameproText, "game ( name G\nrom ( name x", 2,
       "the block 'rom (' is not closed before the end of the file"},
      {"StrayClose", DatForm::ClrmameproText, good + ")\n", 5,
       "expected a block such as 'game (', found ')'"},
      {"TopLevelQuoted", DatForm::ClrmameproText, "\"game\" ( )", 1,
       "expected a block such as 'game (', found the quoted value \"game\""},
      {"NoOpeningParenthesis", DatForm::ClrmameproText, good + "game\n name x\n", 6,
       "expected '(' after 'game', found 'name'"},
      {"FileEndsAfterBlockName", DatForm::ClrmameproText, "game", 1,
       "expected '(' after 'game', found the end of the file"},
      {"KeyWithoutValue", DatForm::ClrmameproText, "game (\n\tname \"G\"\n\tserial\n)\n", 3,
       "the key 'serial' has no value"},
      {"QuotedKey", DatForm::ClrmameproText, "game (\n\t\"name\" \"G\"\n)\n", 2,
       "expected a key in 'game', found the quoted value \"name\""},
      {"OpenWhereKeyBelongs", DatForm::ClrmameproText, "game (\n\t( name G )\n)\n", 2,
       "expected a key in 'game', found '('"},
      {"NestedTooDeeply", DatForm::ClrmameproText, "a ( b ( c ( d ( e ( f ( g ( h ( i ( ) ) ) ) ) ) ) ) )", 1,
       "blocks are nested too deeply"},
      {"NotADatAtAll", DatForm::ClrmameproText, "\x89PNG\r\n\x1a\n(", 2,
       "expected '(' after '\x89PNG', found '?'"},
      {"XmlTagsDoNotMatch", DatForm::LogiqxXml,
       "<?xml version=\"1.0\"?>\n<datafile>\n" + kXmlGood + "<game name=\"x\">\n</datafile>\n", 5,
       "the XML does not read: Start-end tags mismatch"},
      {"XmlEndsEarly", DatForm::LogiqxXml, "<datafile>\n" + kXmlGood + "<game name=\"x\">\n<rom name=", 4,
       "the XML does not read: Error parsing element attribute"},
      {"XmlBadAttribute", DatForm::LogiqxXml, "<datafile>\n\n<game name=x>\n</game>\n</datafile>\n", 3,
       "the XML does not read: Error parsing element attribute"},
      {"XmlOtherRoot", DatForm::LogiqxXml, "<?xml version=\"1.0\"?>\n\n<softwarelist>\n</softwarelist>\n", 3,
       "the XML is no Logiqx DAT: its root element is <softwarelist>, not <datafile>"},
  };
}

class Malformed : public testing::TestWithParam<MalformedCase> {};

// The form is checked too, because it must be known even when reading fails. The messages are
// compared whole, so the XML rows also depend on the wording of the installed pugixml.
TEST_P(Malformed, GivesTheLineAndWhatIsWrong) {
  const MalformedCase& c = GetParam();
  const DatFile dat = ParseDat(c.content);
  EXPECT_EQ(dat.status, DatStatus::Malformed);
  EXPECT_EQ(dat.form, c.form);
  EXPECT_EQ(dat.errorLine, c.line);
  EXPECT_EQ(dat.error, c.message);
  // Several rows begin with a good game, and even that is not handed out once the file turns out
  // to be malformed.
  EXPECT_TRUE(dat.entries.empty());
}

INSTANTIATE_TEST_SUITE_P(BothForms, Malformed, testing::ValuesIn(MalformedCases()),
                         [](const testing::TestParamInfo<MalformedCase>& i) { return i.param.name; });

// ---- Files ----

class DatFiles : public testing::Test {
 protected:
  // The folder carries the test's name, so the tests of this fixture do not share files. Removing
  // it first clears what an interrupted run may have left.
  void SetUp() override {
    dir_ = std::filesystem::path(testing::TempDir()) /
           (std::string("dat_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code given, a folder that cannot be removed does not throw out of the
    // clean-up.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary, closed at the end of this statement, so the content is complete
    // on disk before the path is returned. Binary mode keeps line breaks as given on Windows too.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(DatFiles, AMalformedFileNamesItsPathAndLine) {
  const std::string path = Write("broken.dat", TextGame("Good", kGoodRom) + "game (\n\tname \"Open\n)\n");
  const DatFile dat = vamu::ReadDatFile(path);
  EXPECT_EQ(dat.status, DatStatus::Malformed);
  EXPECT_EQ(dat.path, path);
  EXPECT_EQ(dat.errorLine, 6u);
}

TEST_F(DatFiles, AMissingFileDoesNotOpen) {
  const std::string path = (dir_ / "none.dat").string();
  const DatFile dat = vamu::ReadDatFile(path);
  EXPECT_EQ(dat.status, DatStatus::OpenFailed);
  // The values of std::errc are the errno numbers, so the cast names the "no such file" condition.
  EXPECT_EQ(dat.readError, std::errc(ENOENT));
  EXPECT_EQ(dat.path, path);
}

TEST_F(DatFiles, AFolderDoesNotRead) {
  const DatFile dat = vamu::ReadDatFile(dir_.string());
  // Some systems let a folder be opened and fail at the first read, others refuse to open it, so
  // both outcomes are accepted. An error code must be set in either case.
  EXPECT_TRUE(dat.status == DatStatus::OpenFailed || dat.status == DatStatus::ReadFailed);
  EXPECT_TRUE(dat.readError);
}

// Nothing at all, a lone text header and a lone XML header are well-formed files without games, so
// the status is NoEntries and not Malformed.
TEST_F(DatFiles, AnEmptyFileListsNoEntry) {
  EXPECT_EQ(vamu::ReadDatFile(Write("empty.dat", "")).status, DatStatus::NoEntries);
  EXPECT_EQ(vamu::ReadDatFile(Write("header.dat", "clrmamepro ( name \"N\" )\n")).status, DatStatus::NoEntries);
  EXPECT_EQ(vamu::ReadDatFile(Write("header.xml", "<datafile><header/></datafile>")).status,
            DatStatus::NoEntries);
}

// ---- Real size ----

class BigDat : public testing::TestWithParam<DatForm> {};

// The names hold apostrophes, ampersands and parentheses, so the XML has to undo its escapes and
// the text form its quotes. The text form also writes its digests in upper case, and entries
// without a serial are written with an empty one, which must read back as none.
TEST_P(BigDat, ReadsEveryEntryAsWritten) {
  const std::vector<DatEntry> want = big_dat::Entries();
  const std::string content = GetParam() == DatForm::LogiqxXml ? big_dat::Xml(want) : big_dat::Text(want);
  const DatFile dat = ParseDat(content);
  ASSERT_EQ(dat.status, DatStatus::Ok) << "line " << dat.errorLine << ": " << dat.error;
  EXPECT_EQ(dat.form, GetParam());
  EXPECT_TRUE(dat.warnings.empty());
  // Needed before the loop, which walks both lists by one index.
  ASSERT_EQ(dat.entries.size(), want.size());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const DatEntry& e = dat.entries[i];
    // One combined comparison per entry, with a count and three examples at most, keeps the log
    // readable if all 7701 entries differ.
    if (e.name != want[i].name || e.romName != want[i].romName || e.serial != want[i].serial ||
        e.size != want[i].size || e.digests != want[i].digests) {
      if (++wrong <= 3) ADD_FAILURE() << "entry " << i << " differs: " << e.name;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothForms, BigDat, testing::Values(DatForm::ClrmameproText, DatForm::LogiqxXml),
                         [](const testing::TestParamInfo<DatForm>& i) {
                           return i.param == DatForm::LogiqxXml ? std::string("Xml") : std::string("Text");
                         });

}  // namespace
