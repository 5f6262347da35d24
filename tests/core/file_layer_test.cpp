// The temporary output's states, as the file layer promises them on every
// system: a fresh Create() replaces the earlier file of the same object,
// and Commit() and Discard() leave nothing behind but the output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_layer.h"
#include "fixture.h"
#include "vamu/rom_trim.h"

namespace fl = file_layer;

namespace {

class TempOutputTest : public fixture::FolderTest {
 protected:
  std::vector<std::string> Temps() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n.rfind(vamu::kTempFilePrefix, 0) == 0) names.push_back(n);
    }
    return names;
  }
};

TEST_F(TempOutputTest, EveryWayOutLeavesOnlyTheOutput) {
  enum class End { Commit, Discard, Destroy, CreateFails };
  for (const End end : {End::Commit, End::Discard, End::Destroy, End::CreateFails}) {
    SCOPED_TRACE(static_cast<int>(end));
    std::filesystem::remove(Path("out.nds"));
    std::error_code error;
    {
      fl::TempOutput out;
      ASSERT_TRUE(out.Create(Path("first.nds"), fl::OutputRules{}, error)) << error;
      ASSERT_EQ(Temps().size(), 1u);
      // Created again: the first temporary file goes.
      ASSERT_TRUE(out.Create(Path("out.nds"), fl::OutputRules{}, error)) << error;
      EXPECT_EQ(Temps().size(), 1u);
      ASSERT_TRUE(out.Write("new", 3, error)) << error;
      if (end == End::Commit) {
        EXPECT_TRUE(out.Commit(error)) << error;
      }
      if (end == End::Discard) out.Discard();
      if (end == End::CreateFails) {
        EXPECT_FALSE(out.Create(Path("missing/out.nds"), fl::OutputRules{}, error));
        EXPECT_TRUE(Temps().empty());
      }
    }
    EXPECT_TRUE(Temps().empty());
    EXPECT_FALSE(std::filesystem::exists(Path("first.nds")));
    EXPECT_EQ(std::filesystem::exists(Path("out.nds")), end == End::Commit);
  }
}

}  // namespace
