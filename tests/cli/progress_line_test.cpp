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

// With several files at once: one line for the run, files done and the
// bytes of all files (finished ones and where the running ones are).
TEST_F(ProgressLineTest, WholeRunLineAddsUpTheFilesAtOnce) {
  ProgressLine line(file_, true, t0_);
  line.ShowRun(3);
  line.Update(1, "'a.nds'", 1 * kMiB, 4 * kMiB, t0_ + 100ms);
  line.Update(2, "'b.nds'", 2 * kMiB, 4 * kMiB, t0_ + 200ms);
  EXPECT_EQ(Written(), "");
  line.FileDone(1);
  line.Update(2, "'b.nds'", 3 * kMiB, 4 * kMiB, t0_ + 1s);
  const std::string first = "1 of 3 files, 4.0 MiB, 4.0 MiB/s";
  EXPECT_EQ(Written(), "\r" + first);
  line.FileDone(2);
  line.Update(3, "'c.nds'", 0, 4 * kMiB, t0_ + 2s);
  EXPECT_EQ(Written(), "\r2 of 3 files, 4.0 MiB, 2.0 MiB/s");
}

TEST(ProgressRunFormat, NoRateInTheFirstMoments) {
  EXPECT_EQ(ProgressLine::FormatRun(0, 20, 0, std::chrono::seconds(1)), "0 of 20 files, 0 bytes");
  EXPECT_EQ(ProgressLine::FormatRun(2, 20, 5 * kMiB, std::chrono::milliseconds(100)), "2 of 20 files, 5.0 MiB");
}

TEST_F(ProgressLineTest, DisabledLineWritesNothing) {
  ProgressLine line(file_, false, t0_);
  line.Update(1, "'a.nds'", 1, 2, t0_ + 10s);
  line.Clear();
  EXPECT_EQ(Written(), "");
  EXPECT_FALSE(line.Showing());
}

}  // namespace
