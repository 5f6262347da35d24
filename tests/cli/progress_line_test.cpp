// The terminal progress line, driven with chosen instants and written to a
// real temporary file so that every byte it sends can be checked.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "progress_line.h"

using namespace romtrim;

namespace {

using namespace std::chrono_literals;
using Clock = ProgressLine::Clock;

class ProgressLineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(file_, nullptr); }
  void TearDown() override {
    if (file_) std::fclose(file_);
  }

  // Everything written since the last call.
  std::string Written() {
    std::fflush(file_);
    long end = std::ftell(file_);
    std::string text(static_cast<std::size_t>(end - read_), '\0');
    std::fseek(file_, read_, SEEK_SET);
    std::size_t got = std::fread(&text[0], 1, text.size(), file_);
    text.resize(got);
    std::fseek(file_, end, SEEK_SET);
    read_ = end;
    return text;
  }

  std::FILE* file_ = std::tmpfile();
  long read_ = 0;
  const Clock::time_point t0_ = Clock::now();
};

constexpr std::uint64_t kMiB = 1 << 20;

struct FormatCase {
  const char* name;
  std::uint64_t done, total;
  std::chrono::nanoseconds elapsed;
  const char* text;
};

const FormatCase kFormatCases[] = {
    // The line the README shows: 52 MiB done in 0.61 s is 85 MiB/s.
    {"MiBWithRateAndTimeLeft", 52 * kMiB + 300000, 512 * kMiB, 612ms,
     "'Game.nds' 52 MiB of 512 MiB, 10%, 85 MiB/s, 5 s left"},
    {"BytesAndKiBBelowAMiB", 700, 1536, 1s, "'Game.nds' 700 bytes of 1.5 KiB, 45%, 700 bytes/s, 1 s left"},
    {"NoRateInTheFirstMoments", 4 * kMiB, 64 * kMiB, 100ms, "'Game.nds' 4.0 MiB of 64 MiB, 6%"},
    {"NoRateBeforeTheFirstByte", 0, 64 * kMiB, 2s, "'Game.nds' 0 bytes of 64 MiB, 0%"},
    {"DoneHasNoTimeLeft", 2048ull * kMiB, 2048ull * kMiB, 4s, "'Game.nds' 2.0 GiB of 2.0 GiB, 100%, 512 MiB/s"},
    {"MinutesLeft", 10 * kMiB, 1034 * kMiB, 10s, "'Game.nds' 10 MiB of 1.0 GiB, 0%, 1.0 MiB/s, 17 min 04 s left"},
    {"HoursLeft", 1 * kMiB, 4096 * kMiB, 1s, "'Game.nds' 1.0 MiB of 4.0 GiB, 0%, 1.0 MiB/s, 1 h 08 min left"},
    {"EmptyFile", 0, 0, 1s, "'Game.nds' 0 bytes of 0 bytes"},
};

class ProgressFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ProgressFormatTest, ShowsSizesRateAndTimeLeft) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(ProgressLine::Format("'Game.nds'", c.done, c.total, c.elapsed), c.text);
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressFormatTest, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.name); });

TEST_F(ProgressLineTest, ShowsOnlyAfterHalfASecondAndRedrawsInPlace) {
  ProgressLine line(file_, true, t0_);
  line.Update(1, "'a.nds'", 10, 100, t0_ + 100ms);
  line.Update(1, "'a.nds'", 10, 100, t0_ + 499ms);
  EXPECT_EQ(Written(), "");
  EXPECT_FALSE(line.Showing());

  // The rate counts from the file's first report (100 ms in).
  line.Update(1, "'a.nds'", 40, 100, t0_ + 500ms);
  const std::string first = "'a.nds' 40 bytes of 100 bytes, 40%, 100 bytes/s, 1 s left";
  EXPECT_EQ(Written(), "\r" + first);
  EXPECT_TRUE(line.Showing());

  // Within the redraw interval the same file is not drawn again...
  line.Update(1, "'a.nds'", 50, 100, t0_ + 550ms);
  EXPECT_EQ(Written(), "");
  // ...after it, it is.
  line.Update(1, "'a.nds'", 100, 100, t0_ + 600ms);
  const std::string longer = "'a.nds' 100 bytes of 100 bytes, 100%, 200 bytes/s";
  EXPECT_EQ(Written(), "\r" + longer + std::string(first.size() - longer.size(), ' '));

  // A new file is drawn at once, its rate not yet known, and the shorter
  // line covers the longer one.
  line.Update(2, "'b.nds'", 5, 50, t0_ + 610ms);
  const std::string shorter = "'b.nds' 5 bytes of 50 bytes, 10%";
  EXPECT_EQ(Written(), "\r" + shorter + std::string(first.size() - shorter.size(), ' '));
}

TEST_F(ProgressLineTest, ClearWipesTheShownLineOnlyOnce) {
  ProgressLine line(file_, true, t0_);
  line.Clear();
  EXPECT_EQ(Written(), "");

  line.Update(1, "'a.nds'", 0, 0, t0_ + 1s);
  const std::string shown = "'a.nds' 0 bytes of 0 bytes";
  EXPECT_EQ(Written(), "\r" + shown);
  line.Clear();
  EXPECT_EQ(Written(), "\r" + std::string(shown.size(), ' ') + "\r");
  EXPECT_FALSE(line.Showing());
  line.Clear();
  EXPECT_EQ(Written(), "");

  // After a wipe the next update draws again at once.
  line.Update(1, "'a.nds'", 0, 0, t0_ + 1s + 1ms);
  EXPECT_EQ(Written(), "\r" + shown);
}

// A name of several-byte characters takes a column per character: the next
// line covers it with as many spaces as it is shorter, not more.
TEST_F(ProgressLineTest, CoversByCharactersNotBytes) {
  ProgressLine line(file_, true, t0_);
  line.Update(1, "'\xC3\xA9\xC3\xA9.nds'", 0, 0, t0_ + 1s);
  EXPECT_EQ(Written(), "\r'\xC3\xA9\xC3\xA9.nds' 0 bytes of 0 bytes");
  line.Update(2, "'a.nds'", 0, 0, t0_ + 1s + 1ms);
  EXPECT_EQ(Written(), "\r'a.nds' 0 bytes of 0 bytes ");
}

// East Asian wide characters take two columns each: a line that follows,
// and the wipe, cover all of them (with one column a character, the wipe
// left the end of the line behind the next message).
TEST_F(ProgressLineTest, WideCharactersTakeTwoColumns) {
  ProgressLine line(file_, true, t0_);
  const std::string wide = u8"'\u30DD\u30B1\u30E2\u30F3.nds' 0 bytes of 0 bytes";  // 'ポケモン.nds'
  line.Update(1, u8"'\u30DD\u30B1\u30E2\u30F3.nds'", 0, 0, t0_ + 1s);
  EXPECT_EQ(Written(), "\r" + wide);
  const std::size_t columns = std::string("'.nds' 0 bytes of 0 bytes").size() + 4 * 2;
  line.Update(2, "'a.nds'", 0, 0, t0_ + 1s + 1ms);
  const std::string narrow = "'a.nds' 0 bytes of 0 bytes";
  EXPECT_EQ(Written(), "\r" + narrow + std::string(columns - narrow.size(), ' '));
  line.Clear();
  EXPECT_EQ(Written(), "\r" + std::string(columns, ' ') + "\r");

  // A wide name drawn and wiped at once.
  line.Update(3, u8"'\u6F22\u5B57\uFF27.nds'", 0, 0, t0_ + 2s);  // '漢字Ｇ.nds'
  Written();
  line.Clear();
  EXPECT_EQ(Written(), "\r" + std::string(std::string("'.nds' 0 bytes of 0 bytes").size() + 3 * 2, ' ') + "\r");
}

// Sizes side by side in the unit of the whole; the part done is rounded
// down, so that only the whole shows as the whole.
struct SizesCase {
  const char* name;
  std::uint64_t done, total;
  const char* text;
};

const SizesCase kSizesCases[] = {
    {"MiB", 52 * kMiB + 300000, 512 * kMiB, "52 of 512 MiB"},
    {"GiBWithADecimal", 2200ull * kMiB, 4915ull * kMiB, "2.1 of 4.8 GiB"},
    {"NothingYet", 0, 512 * kMiB, "0 of 512 MiB"},
    {"LittleOfMuch", 512 * 1024, 4096 * kMiB, "0.0 of 4.0 GiB"},
    {"BelowTenRoundedDown", 10 * kMiB - 1, 512 * kMiB, "9.9 of 512 MiB"},
    {"AlmostAllIsNotAll", 512 * kMiB - 1, 512 * kMiB, "511 of 512 MiB"},
    {"AlmostAllWithADecimal", 4874ull * kMiB, 4875ull * kMiB, "4.7 of 4.8 GiB"},
    {"AllShowsAsTheWhole", 4875ull * kMiB, 4875ull * kMiB, "4.8 of 4.8 GiB"},
    {"Bytes", 700, 1000, "700 of 1000 bytes"},
    {"WholeUnknown", 52 * kMiB, 0, "52 MiB"},
};

class ProgressSizesTest : public ::testing::TestWithParam<SizesCase> {};

TEST_P(ProgressSizesTest, DoneInTheUnitOfTheWhole) {
  const SizesCase& c = GetParam();
  EXPECT_EQ(ProgressLine::SizesText(c.done, c.total), c.text);
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressSizesTest, ::testing::ValuesIn(kSizesCases),
                         [](const ::testing::TestParamInfo<SizesCase>& p) { return std::string(p.param.name); });

// The whole-run part: the rate and the time left come from the bytes over
// the time since the first byte.
struct RunCase {
  const char* name;
  ProgressLine::RunFigures run;
  const char* text;
};

const RunCase kRunCases[] = {
    // 2.15 GiB in 25.9 s is 85 MiB/s; the 2.65 GiB left take 32 s.
    {"RateAndTimeLeft", {12, 27, 2308544921, 5153960755, 25938ms}, "12 of 27 files, 2.1 of 4.8 GiB, 85 MiB/s, 32 s left"},
    {"NoRateInTheFirstMoments", {2, 20, 5 * kMiB, 40 * kMiB, 100ms}, "2 of 20 files, 5.0 of 40 MiB"},
    {"NoRateBeforeTheFirstByte", {0, 20, 0, 40 * kMiB, 0ns}, "0 of 20 files, 0 of 40 MiB"},
    {"DoneHasNoTimeLeft", {3, 3, 96 * kMiB, 96 * kMiB, 2s}, "3 of 3 files, 96 of 96 MiB, 48 MiB/s"},
    {"MinutesLeft", {1, 9, 10 * kMiB, 1034 * kMiB, 10s}, "1 of 9 files, 0.0 of 1.0 GiB, 1.0 MiB/s, 17 min 04 s left"},
    {"HoursLeft", {0, 2, 1 * kMiB, 4096 * kMiB, 1s}, "0 of 2 files, 0.0 of 4.0 GiB, 1.0 MiB/s, 1 h 08 min left"},
    {"AtLeastASecondLeft", {1, 2, 1000, 1001, 1s}, "1 of 2 files, 1000 of 1001 bytes, 1000 bytes/s, 1 s left"},
    {"NoBytesKnown", {1, 3, 0, 0, 1s}, "1 of 3 files"},
};

class ProgressRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(ProgressRunTest, ShowsFilesBytesRateAndTimeLeft) {
  const RunCase& c = GetParam();
  EXPECT_EQ(ProgressLine::FormatRun(c.run), c.text);
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressRunTest, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& p) { return std::string(p.param.name); });

// Cut to a number of display columns: the ends kept, "…" between them, no
// character split, a wide one counted twice.
struct ShortenCase {
  const char* name;
  const char* text;
  std::size_t columns;
  const char* shortened;
};

const ShortenCase kShortenCases[] = {
    {"FitsAsItIs", "'Game.nds'", 10, "'Game.nds'"},
    {"EvenColumns", "'Long Game Name.nds'", 10, u8"'Long\u2026nds'"},
    {"OddColumns", "'Long Game Name.nds'", 11, u8"'Long\u2026.nds'"},
    {"SeveralBytesACharacter", u8"'\u00C9t\u00E9 \u00E0 la plage.nds'", 9, u8"'\u00C9t\u00E9\u2026nds'"},
    // 'ポケモン ブラック.nds' to 9 columns: the start has room for 4, the
    // quote and one wide character (the next would need 5); the end for 4.
    {"WideCharactersWhole", u8"'\u30DD\u30B1\u30E2\u30F3 \u30D6\u30E9\u30C3\u30AF.nds'", 9,
     u8"'\u30DD\u2026nds'"},
    // ...and with the wide characters at the end, 3 columns there: one and the quote.
    {"WideCharacterNotHalved", u8"'\u30DD\u30B1\u30E2\u30F3 \u30D6\u30E9\u30C3\u30AF'", 8,
     u8"'\u30DD\u2026\u30AF'"},
    {"NoRoom", "'Game.nds'", 0, ""},
};

class ProgressShortenTest : public ::testing::TestWithParam<ShortenCase> {};

TEST_P(ProgressShortenTest, KeepsBothEnds) {
  const ShortenCase& c = GetParam();
  EXPECT_EQ(ProgressLine::Shortened(c.text, c.columns), c.shortened);
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressShortenTest, ::testing::ValuesIn(kShortenCases),
                         [](const ::testing::TestParamInfo<ShortenCase>& p) { return std::string(p.param.name); });

// The file beside the whole run, within the terminal's columns: the name is
// cut to fit, never the run part, which stands alone when too little of
// the name would be left.
struct FileInRunCase {
  const char* name;
  const char* label;
  std::size_t columns;
  const char* text;
};

const ProgressLine::RunFigures kRun = {12, 27, 2308544921, 5153960755, 25938ms};

const FileInRunCase kFileInRunCases[] = {
    {"NoLimit", "'Game.nds'", 0,
     u8"'Game.nds' 52 of 512 MiB \u00B7 12 of 27 files, 2.1 of 4.8 GiB, 85 MiB/s, 32 s left"},
    {"FitsExactly", "'Game.nds'", 79,
     u8"'Game.nds' 52 of 512 MiB \u00B7 12 of 27 files, 2.1 of 4.8 GiB, 85 MiB/s, 32 s left"},
    {"LongNameCut", "'Pokemon - Black Version (USA, Europe) (NDSi Enhanced).nds'", 100,
     u8"'Pokemon - Black\u2026 Enhanced).nds' 52 of 512 MiB \u00B7 12 of 27 files, 2.1 of 4.8 GiB, 85 MiB/s, 32 s left"},
    // 'ポケモン ブラック.nds' is 23 columns wide; 11 are left for it, the
    // least a name is cut to is 10.
    {"WideNameCut", u8"'\u30DD\u30B1\u30E2\u30F3 \u30D6\u30E9\u30C3\u30AF.nds'", 79,
     u8"'\u30DD\u30B1\u2026.nds' 52 of 512 MiB \u00B7 12 of 27 files, 2.1 of 4.8 GiB, 85 MiB/s, 32 s left"},
    {"LeastOfTheName", "'Pokemon - Black Version (USA, Europe) (NDSi Enhanced).nds'", 78,
     u8"'Poke\u2026nds' 52 of 512 MiB \u00B7 12 of 27 files, 2.1 of 4.8 GiB, 85 MiB/s, 32 s left"},
    {"TooNarrowForTheName", "'Game.nds'", 77, "12 of 27 files, 2.1 of 4.8 GiB, 85 MiB/s, 32 s left"},
    {"TooNarrowEvenForTheRun", "'Game.nds'", 20, "12 of 27 files, 2.1 of 4.8 GiB, 85 MiB/s, 32 s left"},
};

class ProgressFileInRunTest : public ::testing::TestWithParam<FileInRunCase> {};

TEST_P(ProgressFileInRunTest, NameCutNeverTheRun) {
  const FileInRunCase& c = GetParam();
  EXPECT_EQ(ProgressLine::FormatFileInRun(c.label, 52 * kMiB + 300000, 512 * kMiB, kRun, c.columns), c.text);
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressFileInRunTest, ::testing::ValuesIn(kFileInRunCases),
                         [](const ::testing::TestParamInfo<FileInRunCase>& p) { return std::string(p.param.name); });

// The one-file line is kept within the columns as well.
TEST(ProgressFileFormat, LongNameCutToTheColumns) {
  EXPECT_EQ(ProgressLine::Format("'Pokemon - Black Version (USA, Europe) (NDSi Enhanced).nds'", 52 * kMiB + 300000,
                                 512 * kMiB, 612ms, 60),
            u8"'Pokemon\u2026ed).nds' 52 MiB of 512 MiB, 10%, 85 MiB/s, 5 s left");
}

// With one job at a time: the file beside the run. A job counts the share
// of its planned bytes that its reports have done of theirs (a report of
// 50 of 200 bytes is a quarter of a 100-byte job), never less than before,
// and all of them once it ends; a job that ends without a report (skipped,
// failed) counts all its bytes too.
TEST_F(ProgressLineTest, OneAtATimeShowsTheFileBesideTheRun) {
  ProgressLine line(file_, true, t0_);
  line.StartRun({100, 300, 600});
  line.Update(1, "'a.nds'", 50, 200, t0_ + 100ms);
  EXPECT_EQ(Written(), "");

  line.Update(1, "'a.nds'", 60, 200, t0_ + 600ms);
  const std::string first = u8"'a.nds' 60 of 200 bytes \u00B7 0 of 3 files, 30 of 1000 bytes, 60 bytes/s, 16 s left";
  EXPECT_EQ(Written(), "\r" + first);
  // The job's reports now count more bytes in all (a trim's scan done, its
  // copy to come): the share it counted stays.
  line.Update(1, "'a.nds'", 60, 400, t0_ + 1100ms);
  EXPECT_EQ(Written(), u8"\r'a.nds' 60 of 400 bytes \u00B7 0 of 3 files, 30 of 1000 bytes, 30 bytes/s, 32 s left");

  // Ended: all its bytes, and the run alone until the next file reports.
  line.FileDone(1, t0_ + 1150ms);
  Written();
  // Job 2 is skipped without a report: it counts at once.
  line.FileDone(2, t0_ + 1300ms);
  const std::string ended = "2 of 3 files, 400 of 1000 bytes, 333 bytes/s, 2 s left";
  // (The first line's "·" is two bytes, one column.)
  EXPECT_EQ(Written(), "\r" + ended + std::string(first.size() - 1 - ended.size(), ' '));

  // A dry run reports less than its whole; its end still counts it all,
  // drawn at once as the run's last, within the redraw interval.
  line.Update(3, "'c.nds'", 10, 20, t0_ + 1900ms);
  const std::string third = u8"'c.nds' 10 of 20 bytes \u00B7 2 of 3 files, 700 of 1000 bytes, 388 bytes/s, 1 s left";
  EXPECT_EQ(Written(), "\r" + third);
  line.FileDone(3, t0_ + 1901ms);
  const std::string last = "3 of 3 files, 1000 of 1000 bytes, 555 bytes/s";
  EXPECT_EQ(Written(), "\r" + last + std::string(third.size() - 1 - last.size(), ' '));
}

// A run of one job shows the one-file line; a run that reports no progress
// (--info) shows none, even at its end.
TEST_F(ProgressLineTest, OneJobShowsTheFileAloneAndInfoNothing) {
  ProgressLine line(file_, true, t0_);
  line.StartRun({100});
  line.Update(1, "'a.nds'", 40, 100, t0_ + 1s);
  EXPECT_EQ(Written(), "\r'a.nds' 40 bytes of 100 bytes, 40%");
  line.Clear();
  Written();

  line.StartRun({100, 200});
  line.FileDone(1, t0_ + 2s);
  line.FileDone(2, t0_ + 3s);
  EXPECT_EQ(Written(), "");
}

// With several files at once: one line for the run, files ended and the
// bytes of all files (ended ones and the shares of the running ones).
TEST_F(ProgressLineTest, WholeRunLineAddsUpTheFilesAtOnce) {
  ProgressLine line(file_, true, t0_);
  line.StartRun({4 * kMiB, 4 * kMiB, 4 * kMiB});
  line.ShowRun(3);
  line.Update(1, "'a.nds'", 1 * kMiB, 4 * kMiB, t0_ + 100ms);
  line.Update(2, "'b.nds'", 2 * kMiB, 4 * kMiB, t0_ + 200ms);
  EXPECT_EQ(Written(), "");
  line.FileDone(1, t0_ + 300ms);
  line.Update(2, "'b.nds'", 3 * kMiB, 4 * kMiB, t0_ + 1100ms);
  const std::string first = "1 of 3 files, 7.0 of 12 MiB, 7.0 MiB/s, 1 s left";
  EXPECT_EQ(Written(), "\r" + first);
  line.FileDone(2, t0_ + 1150ms);
  EXPECT_EQ(Written(), "");  // within the redraw interval
  line.Update(3, "'c.nds'", 0, 4 * kMiB, t0_ + 2100ms);
  EXPECT_EQ(Written(), "\r2 of 3 files, 8.0 of 12 MiB, 4.0 MiB/s, 1 s left");
  line.FileDone(3, t0_ + 2150ms);
  EXPECT_EQ(Written(), "\r3 of 3 files, 12 of 12 MiB, 5.9 MiB/s           ");
}

// Reports past their own whole, or of no known whole, never take a job
// past its bytes.
TEST_F(ProgressLineTest, NeverPassesTheTotal) {
  ProgressLine line(file_, true, t0_);
  line.StartRun({500, 500});
  line.ShowRun(2);
  line.Update(1, "'a.nds'", 5000, 2000, t0_ + 1s);
  line.Update(2, "'b.7z' (b.nds)", 9000, 0, t0_ + 2s);
  EXPECT_EQ(Written(), "\r0 of 2 files, 500 of 1000 bytes\r0 of 2 files, 1000 of 1000 bytes, 1000 bytes/s");
}

TEST_F(ProgressLineTest, DisabledLineWritesNothing) {
  ProgressLine line(file_, false, t0_);
  line.Update(1, "'a.nds'", 1, 2, t0_ + 10s);
  line.Clear();
  EXPECT_EQ(Written(), "");
  EXPECT_FALSE(line.Showing());
}

}  // namespace
