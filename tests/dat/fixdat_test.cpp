// A fixdat written and read back with the XML reader (pugixml, on every
// system): every rom comes back as the source DAT gave it, each source game
// is a game of its own with its roms together, any text comes out as UTF-8
// that XML 1.0 allows, and the coverage of a run decides what is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "vamu/dat.h"
#include "vamu/dat_index.h"
#include "vamu/fixdat.h"

namespace {

using vamu::DatEntry;

struct FixdatCase {
  const char* name;
  // A source DAT, in either form; every entry of it is written out.
  std::string source;
  std::size_t games;  // <game> elements in the fixdat
};

void PrintTo(const FixdatCase& c, std::ostream* os) { *os << c.name; }

const char kSha1[] = "0123456789ABCDEF0123456789abcdef01234567";
const char kMd5[] = "00112233445566778899AABBCCDDEEFF";

std::string XmlRom(const std::string& attributes) {
  return "\t\t<rom " + attributes + " md5=\"" + kMd5 + "\" sha1=\"" + kSha1 + "\"/>\n";
}

const FixdatCase kFixdatCases[] = {
    {"XmlKeepsCaseStatusAndSerial",
     "<?xml version=\"1.0\"?>\n<datafile><header><name>Nintendo - Nintendo DS</name></header>\n"
     "\t<game name=\"A (USA)\">\n" + XmlRom("name=\"A (USA).nds\" size=\"1024\" crc=\"ABCDEF01\" status=\"verified\" serial=\"AAAE\"") +
     "\t</game>\n\t<game name=\"B (Japan)\">\n" + XmlRom("name=\"B (Japan).nds\" size=\"2048\" crc=\"abcdef02\" status=\"baddump\"") +
     "\t</game>\n</datafile>\n",
     2},
    {"MarkupInNamesIsEscaped",
     "<?xml version=\"1.0\"?>\n<datafile><header><name>Q &amp; A</name></header>\n"
     "\t<game name=\"Tom &amp; Jerry &lt;&quot;Tales&quot;&gt; &#x27;Pok&#xE9;mon&#x27;\">\n" +
         XmlRom("name=\"T&amp;J.nds\" size=\"1\" crc=\"00000001\"") + "\t</game>\n</datafile>\n",
     1},
    {"RomsOfOneGameStayTogether",
     "<?xml version=\"1.0\"?>\n<datafile><header><name>Multi</name></header>\n\t<game name=\"Two Roms\">\n" +
         XmlRom("name=\"a.nds\" size=\"10\" crc=\"0000000a\"") + XmlRom("name=\"b.nds\" size=\"11\" crc=\"0000000b\"") +
         "\t</game>\n\t<game name=\"Other\">\n" + XmlRom("name=\"c.nds\" size=\"12\" crc=\"0000000c\"") +
         "\t</game>\n</datafile>\n",
     2},
    // Betas of one name, told apart by their id (as No-Intro lists them):
    // each stays a game, in the source's order, even beside one another.
    {"GamesOfOneNameStaySeparate",
     "<?xml version=\"1.0\"?>\n<datafile><header><name>Betas</name></header>\n"
     "\t<game name=\"Same (Beta)\" id=\"1\">\n" + XmlRom("name=\"Same (Beta).nds\" size=\"10\" crc=\"0000000a\"") +
         "\t</game>\n\t<game name=\"Same (Beta)\" id=\"2\">\n" +
         XmlRom("name=\"Same (Beta).nds\" size=\"11\" crc=\"0000000b\"") +
         XmlRom("name=\"Same (Beta) (Manual).nds\" size=\"12\" crc=\"0000000c\"") +
         "\t</game>\n\t<game name=\"Other\">\n" + XmlRom("name=\"o.nds\" size=\"13\" crc=\"0000000d\"") +
         "\t</game>\n\t<game name=\"Same (Beta)\" id=\"3\">\n" +
         XmlRom("name=\"Same (Beta).nds\" size=\"14\" crc=\"0000000e\"") + "\t</game>\n</datafile>\n",
     4},
    {"GamesOfOneNameStaySeparateInTheTextForm",
     std::string("clrmamepro (\n\tname \"Betas\"\n)\n") +
         "game (\n\tname \"Same (Beta)\"\n\trom ( name a.nds size 1 crc 00000001 md5 " + kMd5 + " sha1 " + kSha1 +
         " )\n)\ngame (\n\tname \"Same (Beta)\"\n\trom ( name b.nds size 2 crc 00000002 md5 " + kMd5 + " sha1 " +
         kSha1 + " )\n)\n",
     2},
    {"FromTheTextForm",
     std::string("clrmamepro (\n\tname \"Text DAT\"\n)\n\ngame (\n\tname \"C (Europe)\"\n\tserial \"CCCP\"\n"
                 "\trom ( name \"C (Europe).nds\" size 4096 crc 1234ABCD md5 ") +
         kMd5 + " sha1 " + kSha1 + " )\n)\n",
     1},
};

class FixdatTest : public testing::TestWithParam<FixdatCase> {};

TEST_P(FixdatTest, ReadsBackAsTheSourceGaveIt) {
  const FixdatCase& c = GetParam();
  const vamu::DatFile source = vamu::ParseDat(c.source);
  ASSERT_EQ(source.status, vamu::DatStatus::Ok) << source.error;
  std::vector<const DatEntry*> all;
  for (const DatEntry& e : source.entries) all.push_back(&e);

  const vamu::FixdatText fixdat = vamu::MakeFixdat(source.name, "2026-12-18", all);
  ASSERT_TRUE(fixdat.ok);
  EXPECT_NE(fixdat.xml.find("<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
                            "\"http://www.logiqx.com/Dats/datafile.dtd\">"),
            std::string::npos)
      << fixdat.xml;
  std::size_t games = 0;
  for (std::size_t at = fixdat.xml.find("<game "); at != std::string::npos; at = fixdat.xml.find("<game ", at + 1))
    ++games;
  EXPECT_EQ(games, c.games) << fixdat.xml;

  const vamu::DatFile back = vamu::ParseDat(fixdat.xml);
  ASSERT_EQ(back.status, vamu::DatStatus::Ok) << back.error << "\n" << fixdat.xml;
  EXPECT_EQ(back.form, vamu::DatForm::LogiqxXml);
  EXPECT_EQ(back.name, source.name + " fixdat 2026-12-18");
  EXPECT_TRUE(back.warnings.empty());
  ASSERT_EQ(back.entries.size(), source.entries.size());
  for (std::size_t i = 0; i < source.entries.size(); ++i) {
    const DatEntry& want = source.entries[i];
    const DatEntry& got = back.entries[i];
    SCOPED_TRACE(want.romName);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.romName, want.romName);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.crcText, want.crcText);
    EXPECT_EQ(got.md5Text, want.md5Text);
    EXPECT_EQ(got.sha1Text, want.sha1Text);
    EXPECT_TRUE(got.digests == want.digests);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.serial, want.serial);
    EXPECT_EQ(got.gameIndex, want.gameIndex);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, FixdatTest, testing::ValuesIn(kFixdatCases),
                         [](const testing::TestParamInfo<FixdatCase>& p) { return p.param.name; });

// Names from a DAT may hold any byte. The fixdat is UTF-8 and well-formed
// XML 1.0 all the same (as xmllint, a reader of its own, checks): text that
// is not UTF-8 is read as Latin-1, and each character XML 1.0 forbids is
// written as U+FFFD. Each case's text is the DAT's name, a game's and its
// rom's (with ".nds").
struct XmlTextCase {
  const char* name;
  std::string source;  // as the DAT spells it in the text form
  std::string fixdat;  // as the fixdat holds it, UTF-8
};

void PrintTo(const XmlTextCase& c, std::ostream* os) { *os << c.name; }

const XmlTextCase kXmlTextCases[] = {
    {"Latin1", "Pok\xE9mon", "Pok\xC3\xA9mon"},
    {"Latin1HighAndC1Bytes", "\xC0\xFF\x85", "\xC3\x80\xC3\xBF\xC2\x85"},
    {"Utf8IsKept", "Pok\xC3\xA9mon \xE3\x83\x9D\xF0\x9F\x8E\xAE", "Pok\xC3\xA9mon \xE3\x83\x9D\xF0\x9F\x8E\xAE"},
    {"ControlCharacter", "Ctl\x01name\x1F", "Ctl\xEF\xBF\xBDname\xEF\xBF\xBD"},
    {"ControlCharacterInLatin1", "Pok\xE9\x02", "Pok\xC3\xA9\xEF\xBF\xBD"},
    {"Nul", std::string("A\0B", 3), "A\xEF\xBF\xBD" "B"},
    {"NonCharacters", "\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    // A surrogate's encoding is no UTF-8: Latin-1 then.
    {"EncodedSurrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
};

class FixdatXmlText : public testing::TestWithParam<XmlTextCase> {};

TEST_P(FixdatXmlText, IsUtf8ThatXmlAllows) {
  const XmlTextCase& c = GetParam();
  const std::string source = "clrmamepro (\n\tname \"" + c.source + "\"\n)\ngame (\n\tname \"" + c.source +
                             "\"\n\trom ( name \"" + c.source + ".nds\" size 1 crc 00000001 md5 " + kMd5 +
                             " sha1 " + kSha1 + " )\n)\n";
  const vamu::DatFile dat = vamu::ParseDat(source);
  ASSERT_EQ(dat.status, vamu::DatStatus::Ok) << dat.error;
  ASSERT_EQ(dat.entries.size(), 1u);
  const vamu::FixdatText fixdat = vamu::MakeFixdat(dat.name, "2026-12-18", {&dat.entries[0]});
  ASSERT_TRUE(fixdat.ok);
  EXPECT_NE(fixdat.xml.find("<name>" + c.fixdat + " fixdat 2026-12-18</name>"), std::string::npos) << fixdat.xml;
  EXPECT_NE(fixdat.xml.find("<game name=\"" + c.fixdat + "\">"), std::string::npos) << fixdat.xml;
  EXPECT_NE(fixdat.xml.find("<description>" + c.fixdat + "</description>"), std::string::npos) << fixdat.xml;
  EXPECT_NE(fixdat.xml.find("<rom name=\"" + c.fixdat + ".nds\""), std::string::npos) << fixdat.xml;

  const vamu::DatFile back = vamu::ParseDat(fixdat.xml);
  ASSERT_EQ(back.status, vamu::DatStatus::Ok) << back.error;
  ASSERT_EQ(back.entries.size(), 1u);
  EXPECT_EQ(back.entries[0].name, c.fixdat);
  EXPECT_EQ(back.entries[0].romName, c.fixdat + ".nds");

#ifndef _WIN32
  const std::filesystem::path file =
      std::filesystem::path(testing::TempDir()) / (std::string("fixdat_") + c.name + ".xml");
  std::ofstream(file, std::ios::binary) << fixdat.xml;
  const std::string check = "xmllint --noout '" + file.string() + "'";
  EXPECT_EQ(std::system(check.c_str()), 0) << check << "\n" << fixdat.xml;
  std::filesystem::remove(file);
#endif
}

INSTANTIATE_TEST_SUITE_P(Names, FixdatXmlText, testing::ValuesIn(kXmlTextCases),
                         [](const testing::TestParamInfo<XmlTextCase>& p) { return p.param.name; });

// Entries found by a run, of two DATs: each DAT counts its own, a second
// image of one entry is a duplicate of the first, and the missing ones come
// in the DAT's order.
TEST(DatCoverageTest, CountsEachDatAndNamesTheFirstImage) {
  const std::string rom = std::string(" md5 ") + kMd5 + " sha1 " + kSha1 + " )\n)\n";
  // Each DAT's entries are dumps of its own (no CRC-32 of one is in the other).
  auto dat = [&rom](const char* name, const char* crc, int n) {
    std::string t = std::string("clrmamepro (\n\tname \"") + name + "\"\n)\n";
    for (int i = 0; i < n; ++i)
      t += std::string("game (\n\tname \"") + name + " " + std::to_string(i) + "\"\n\trom ( name \"x.nds\" size " +
           std::to_string(100 + i) + " crc " + crc + std::to_string(i) + rom;
    return vamu::ParseDat(t);
  };
  vamu::DatIndex index;
  index.Add(dat("First", "0000000", 3));
  index.Add(dat("Second", "1000000", 2));
  ASSERT_EQ(index.dats(), 2u);
  vamu::DatCoverage coverage(index);
  EXPECT_EQ(coverage.Entries(0), 3u);
  EXPECT_EQ(coverage.Entries(1), 2u);

  ASSERT_TRUE(coverage.Ready());
  // Images numbered as a caller numbers them: 7 first, then 9 and 4.
  EXPECT_FALSE(coverage.Found(index.Entry(1), 7));
  EXPECT_FALSE(coverage.Found(index.Entry(3), 8));
  EXPECT_EQ(coverage.Found(index.Entry(1), 9), std::optional<std::size_t>(7));
  EXPECT_EQ(coverage.Found(index.Entry(1), 4), std::optional<std::size_t>(7));
  EXPECT_EQ(coverage.FoundIn(0), 1u);
  EXPECT_EQ(coverage.FoundIn(1), 1u);
  std::vector<std::string> missing;
  const std::optional<std::vector<const DatEntry*>> first = coverage.Missing(0);
  ASSERT_TRUE(first);
  for (const DatEntry* e : *first) missing.push_back(e->name);
  EXPECT_EQ(missing, (std::vector<std::string>{"First 0", "First 2"}));
  ASSERT_EQ(coverage.Missing(1).value().size(), 1u);
  EXPECT_EQ(coverage.Missing(1).value()[0]->name, "Second 1");
}


// One dump listed by several DATs (a full set and a subset of it): an image
// that matches it in one has it in every other DAT that lists the same
// size, CRC-32, MD5 and SHA-1; a second image of it is one duplicate,
// whichever of those entries it matched.
struct Row {
  const char* name;
  int size;
  const char* crc;
  const char* md5;  // kMd5 when null
};

std::string DatText(const char* name, const std::vector<Row>& rows) {
  std::string t = std::string("clrmamepro (\n\tname \"") + name + "\"\n)\n";
  for (const Row& r : rows)
    t += std::string("game (\n\tname \"") + r.name + "\"\n\trom ( name \"x.nds\" size " + std::to_string(r.size) +
         " crc " + r.crc + " md5 " + (r.md5 ? r.md5 : kMd5) + " sha1 " + kSha1 + " )\n)\n";
  return t;
}

struct SharedCase {
  const char* name;
  std::vector<std::vector<Row>> dats;
  // The images in turn, each by the entry it matched (as Entry() counts).
  std::vector<std::size_t> matched;
  // What Found returns for each: the image it duplicates, or -1.
  std::vector<int> duplicateOf;
  std::vector<std::size_t> found;                  // FoundIn, by DAT
  std::vector<std::vector<std::string>> missing;   // Missing, by DAT
};

void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.name; }

const char kOtherMd5[] = "FFEEDDCCBBAA99887766554433221100";

const SharedCase kSharedCases[] = {
    {"SubsetDatCountsWhatTheFullSetFound",
     {{{"A0", 100, "00000000", nullptr}, {"A1", 101, "00000001", nullptr}, {"A2", 102, "00000002", nullptr}},
      {{"B1", 101, "00000001", nullptr}, {"B2", 102, "00000002", nullptr}}},
     {1, 2},
     {-1, -1},
     {2, 2},
     {{"A0"}, {}}},
    {"FoundThroughTheSecondDatCountsInTheFirst",
     {{{"A0", 100, "00000000", nullptr}}, {{"B0", 100, "00000000", nullptr}}},
     {1},
     {-1},
     {1, 1},
     {{}, {}}},
    {"OtherDigestsAreAnotherDump",
     {{{"A0", 100, "00000000", nullptr}}, {{"B0", 100, "00000000", kOtherMd5}, {"B1", 101, "00000000", nullptr}}},
     {0},
     {-1},
     {1, 0},
     {{}, {"B0", "B1"}}},
    {"ATwinInTheSameDatIsNotFound",
     {{{"A0", 100, "00000000", nullptr}, {"A0 again", 100, "00000000", nullptr}},
      {{"B0", 100, "00000000", nullptr}}},
     {0},
     {-1},
     {1, 1},
     {{"A0 again"}, {}}},
    {"ASecondImageIsOneDuplicateWhicheverEntryItMatched",
     {{{"A0", 100, "00000000", nullptr}}, {{"B0", 100, "00000000", nullptr}}, {{"C0", 100, "00000000", nullptr}}},
     {0, 0, 2},
     {-1, 0, 0},
     {1, 1, 1},
     {{}, {}, {}}},
};

class SharedEntries : public testing::TestWithParam<SharedCase> {};

TEST_P(SharedEntries, AreFoundInEveryDat) {
  const SharedCase& c = GetParam();
  vamu::DatIndex index;
  for (std::size_t d = 0; d < c.dats.size(); ++d) {
    const vamu::DatFile dat = vamu::ParseDat(DatText(("D" + std::to_string(d)).c_str(), c.dats[d]));
    ASSERT_EQ(dat.entries.size(), c.dats[d].size()) << dat.error;
    ASSERT_TRUE(index.Add(dat));
  }
  vamu::DatCoverage coverage(index);
  ASSERT_TRUE(coverage.Ready());
  for (std::size_t k = 0; k < c.matched.size(); ++k) {
    const std::optional<std::size_t> dup = coverage.Found(index.Entry(c.matched[k]), 10 + k);
    EXPECT_EQ(dup ? static_cast<int>(*dup) - 10 : -1, c.duplicateOf[k]) << "image " << k;
  }
  for (std::size_t d = 0; d < c.dats.size(); ++d) {
    EXPECT_EQ(coverage.FoundIn(d), c.found[d]) << "DAT " << d;
    std::vector<std::string> missing;
    const std::optional<std::vector<const DatEntry*>> of = coverage.Missing(d);
    ASSERT_TRUE(of);
    for (const DatEntry* e : *of) missing.push_back(e->name);
    EXPECT_EQ(missing, c.missing[d]) << "DAT " << d;
  }
}

INSTANTIATE_TEST_SUITE_P(Dats, SharedEntries, testing::ValuesIn(kSharedCases),
                         [](const testing::TestParamInfo<SharedCase>& p) { return p.param.name; });

}  // namespace
