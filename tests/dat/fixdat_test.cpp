// A fixdat written and read back with the platform's XML reader (pugixml,
// or XmlLite under Windows): every rom comes back as the source DAT gave it,
// the roms of a game stay together, and the coverage of a run decides what
// is missing.
#include <gtest/gtest.h>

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
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, FixdatTest, testing::ValuesIn(kFixdatCases),
                         [](const testing::TestParamInfo<FixdatCase>& p) { return p.param.name; });

// Entries found by a run, of two DATs: each DAT counts its own, a second
// image of one entry is a duplicate of the first, and the missing ones come
// in the DAT's order.
TEST(DatCoverageTest, CountsEachDatAndNamesTheFirstImage) {
  const std::string rom = std::string(" md5 ") + kMd5 + " sha1 " + kSha1 + " )\n)\n";
  auto dat = [&rom](const char* name, int n) {
    std::string t = std::string("clrmamepro (\n\tname \"") + name + "\"\n)\n";
    for (int i = 0; i < n; ++i)
      t += std::string("game (\n\tname \"") + name + " " + std::to_string(i) + "\"\n\trom ( name \"x.nds\" size " +
           std::to_string(100 + i) + " crc 0000000" + std::to_string(i) + rom;
    return vamu::ParseDat(t);
  };
  vamu::DatIndex index;
  index.Add(dat("First", 3));
  index.Add(dat("Second", 2));
  ASSERT_EQ(index.dats(), 2u);
  vamu::DatCoverage coverage(index);
  EXPECT_EQ(coverage.Entries(0), 3u);
  EXPECT_EQ(coverage.Entries(1), 2u);

  EXPECT_FALSE(coverage.Found(index.Entry(1), "a.nds"));
  EXPECT_FALSE(coverage.Found(index.Entry(3), "b.nds"));
  EXPECT_EQ(coverage.Found(index.Entry(1), "c.nds").value_or(""), "a.nds");
  EXPECT_EQ(coverage.Found(index.Entry(1), "d.nds").value_or(""), "a.nds");
  EXPECT_EQ(coverage.FoundIn(0), 1u);
  EXPECT_EQ(coverage.FoundIn(1), 1u);
  std::vector<std::string> missing;
  for (const DatEntry* e : coverage.Missing(0)) missing.push_back(e->name);
  EXPECT_EQ(missing, (std::vector<std::string>{"First 0", "First 2"}));
  ASSERT_EQ(coverage.Missing(1).size(), 1u);
  EXPECT_EQ(coverage.Missing(1)[0]->name, "Second 1");
}

}  // namespace
