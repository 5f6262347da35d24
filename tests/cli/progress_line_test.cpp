// The terminal progress line, driven with chosen instants and written to a
// real temporary file so that every byte it sends can be checked.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "progress_line.h"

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

TEST_F(ProgressLineTest, ShowsOnlyAfterHalfASecondAndRedrawsInPlace) {
  ProgressLine line(file_, true, t0_);
  line.Update(1, 2, 10, 100, t0_ + 499ms);
  EXPECT_EQ(Written(), "");
  EXPECT_FALSE(line.Showing());

  line.Update(1, 2, 10, 100, t0_ + 500ms);
  EXPECT_EQ(Written(), "\rromtrim: file 1 of 2: 10 of 100 bytes (10%)");
  EXPECT_TRUE(line.Showing());

  // Within the redraw interval the same file is not drawn again...
  line.Update(1, 2, 20, 100, t0_ + 550ms);
  EXPECT_EQ(Written(), "");
  // ...after it, it is.
  line.Update(1, 2, 100, 100, t0_ + 600ms);
  EXPECT_EQ(Written(), "\rromtrim: file 1 of 2: 100 of 100 bytes (100%)");

  // A new file is drawn at once, and a shorter line covers the longer one.
  line.Update(2, 2, 5, 50, t0_ + 610ms);
  const std::string shorter = "romtrim: file 2 of 2: 5 of 50 bytes (10%)";
  const std::string longer = "romtrim: file 1 of 2: 100 of 100 bytes (100%)";
  EXPECT_EQ(Written(), "\r" + shorter + std::string(longer.size() - shorter.size(), ' '));
}

TEST_F(ProgressLineTest, ClearWipesTheShownLineOnlyOnce) {
  ProgressLine line(file_, true, t0_);
  line.Clear();
  EXPECT_EQ(Written(), "");

  line.Update(1, 1, 0, 0, t0_ + 1s);
  const std::string shown = "romtrim: file 1 of 1: 0 of 0 bytes";
  EXPECT_EQ(Written(), "\r" + shown);
  line.Clear();
  EXPECT_EQ(Written(), "\r" + std::string(shown.size(), ' ') + "\r");
  EXPECT_FALSE(line.Showing());
  line.Clear();
  EXPECT_EQ(Written(), "");

  // After a wipe the next update draws again at once.
  line.Update(1, 1, 0, 0, t0_ + 1s + 1ms);
  EXPECT_EQ(Written(), "\r" + shown);
}

TEST_F(ProgressLineTest, DisabledLineWritesNothing) {
  ProgressLine line(file_, false, t0_);
  line.Update(1, 1, 1, 2, t0_ + 10s);
  line.Clear();
  EXPECT_EQ(Written(), "");
  EXPECT_FALSE(line.Showing());
}

}  // namespace
