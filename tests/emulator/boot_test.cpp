// Every trim layout booted in DeSmuME before and after trimming: the
// original must paint the picture that its layout predicts, and the copies
// that romtrim makes of it (to a new file and in place) must paint exactly
// the same screens, pixel for pixel. A row that cuts into the used area
// shows that a damaged image gives itself away.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ds_image.h"
#include "emulator.h"
#include "vamu_test/files.h"

namespace fs = std::filesystem;
using ds::Bytes;
using ds::ImageBuilder;
using vamu::test::ReadFile;
using vamu::test::WriteFile;
using namespace std::chrono_literals;

namespace {

// Every layout starts the same way: the ARM9 program at 0x200 with 12 KiB
// of data it checks in memory, the ARM7 program at 0x4000, and 32 KiB of
// game data at 0x8000 (card reads below 0x8000 do not reach the image).
constexpr std::uint32_t kGameData = 0x8000;
constexpr std::uint32_t kGameDataEnd = 0x10000;

ImageBuilder Standard(std::uint32_t size, std::uint8_t filler, std::uint32_t game_data_end = kGameDataEnd) {
  ImageBuilder b(size, filler);
  b.PutArm9(0x200, 0x3000);
  b.PutArm7(0x4000);
  b.Put(kGameData, ds::Pattern(game_data_end - kGameData, 1));
  b.CheckCard(kGameData, game_data_end - kGameData);
  b.SetUsedSize(game_data_end);
  return b;
}

Bytes FillerLayout(std::uint8_t filler) {
  ImageBuilder b = Standard(256 * 1024, filler);
  b.CheckCard(kGameDataEnd, 512);  // the filler just behind the used area
  return b.Finish();
}

Bytes Arm9EndsAtUsedSize() {
  ImageBuilder b(256 * 1024, 0xFF);
  b.PutArm7(0x200);
  b.Put(kGameData, ds::Pattern(0x4000, 2));
  b.CheckCard(kGameData, 0x4000);
  std::uint32_t end = b.PutArm9(0xC000, 0x1234);
  b.SetUsedSize(end);
  b.CheckCard(end - 512, 512);  // the tail of the ARM9 binary, over the card bus
  return b.Finish();
}

Bytes UsedAreaEndsInFiller() {
  // Its last 4 KiB are 0x00, then 0xFF fills the rest: the emulator reads
  // 0xFF past the end of a file, so a cut into those zeros shows.
  ImageBuilder b = Standard(256 * 1024, 0xFF);
  b.Put(kGameDataEnd, Bytes(0x1000, 0x00));
  b.SetUsedSize(kGameDataEnd + 0x1000);
  b.CheckCard(kGameDataEnd, 0x1000 + 512);  // the zeros and the 512 bytes behind
  return b.Finish();
}

Bytes DownloadPlaySignature() {
  ImageBuilder b = Standard(256 * 1024, 0xFF);
  Bytes signature{'a', 'c'};
  Bytes rest = ds::Pattern(134, 3);
  signature.insert(signature.end(), rest.begin(), rest.end());
  b.Put(kGameDataEnd, signature);
  b.CheckCard(kGameDataEnd, static_cast<std::uint32_t>(signature.size()));
  return b.Finish();
}

Bytes DataFarBehind() {
  ImageBuilder b = Standard(4 * 1024 * 1024, 0xFF);
  b.Put(0x200000, ds::Pattern(0x1000, 4));  // 2 MiB in, 2 MiB before the end
  b.CheckCard(0x200000, 0x1000);
  return b.Finish();
}

Bytes DsiAreaEndingInZeros() {
  ImageBuilder b = Standard(256 * 1024, 0xFF);
  // The DSi area behind the DS one: 32 KiB of data, then 32 KiB of zeros.
  b.Put(kGameDataEnd, ds::Pattern(0x8000, 5));
  b.Put(0x18000, Bytes(0x8000, 0x00));
  b.SetDsiSize(0x20000);
  b.CheckCard(0x17E00, 0x8200);  // the end of its data and all the zeros
  b.CheckCard(0x20000, 512);     // the filler behind it
  return b.Finish();
}

Bytes ZerosInsidePadding() {
  // 0xFF padding with a 2 KiB block of 0x00 32 KiB behind the used area:
  // the zeros are the image's own bytes, and the emulator's 0xFF past the
  // end of a file would show them cut.
  ImageBuilder b = Standard(256 * 1024, 0xFF);
  b.Put(kGameDataEnd + 0x8000, Bytes(0x800, 0x00));
  b.CheckCard(kGameDataEnd + 0x8000, 0x800 + 512);  // the zeros and the padding behind
  return b.Finish();
}

Bytes NothingToTrim() {
  // The file ends 512 bytes behind the used area, in data.
  ImageBuilder b = Standard(kGameDataEnd + 512, 0xFF);
  b.Put(kGameDataEnd, ds::Pattern(512, 6));
  b.CheckCard(kGameDataEnd, 512);
  return b.Finish();
}

Bytes OddSize() {
  // A used area and a file of odd sizes.
  ImageBuilder b = Standard(256 * 1024 - 1, 0xFF, kGameDataEnd + 0x33);
  return b.Finish();
}

enum class Trim {
  kRomtrim,          // trimmed by the program under test, to a copy and in place
  kCutIntoUsedArea,  // cut short by hand, half way into the ARM9 binary's data
};

struct Layout {
  const char* name;
  std::function<Bytes()> build;
  Trim trim;
  bool shrinks;  // whether the trim makes the image shorter
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

const Layout kLayouts[] = {
    {"filler_ff", [] { return FillerLayout(0xFF); }, Trim::kRomtrim, true},
    {"filler_00", [] { return FillerLayout(0x00); }, Trim::kRomtrim, true},
    {"arm9_ends_at_used_size", Arm9EndsAtUsedSize, Trim::kRomtrim, true},
    {"used_area_ends_in_filler", UsedAreaEndsInFiller, Trim::kRomtrim, true},
    {"download_play_signature", DownloadPlaySignature, Trim::kRomtrim, true},
    {"data_far_behind_used_area", DataFarBehind, Trim::kRomtrim, true},
    {"dsi_area_ending_in_zeros", DsiAreaEndingInZeros, Trim::kRomtrim, true},
    {"zeros_inside_padding", ZerosInsidePadding, Trim::kRomtrim, true},
    {"nothing_to_trim", NothingToTrim, Trim::kRomtrim, false},
    {"odd_size", OddSize, Trim::kRomtrim, true},
    {"cut_into_used_area", [] { return FillerLayout(0xFF); }, Trim::kCutIntoUsedArea, true},
};

// One boot may take this long before its screen must be there.
constexpr auto kBootLimit = 20000ms;

// The trimmer: romtrim, or a stand-in named by VAMU_TRIMMER that takes the
// same arguments.
std::string Trimmer() {
  const char* other = std::getenv("VAMU_TRIMMER");
  return other && *other ? other : ROMTRIM_EXE;
}

std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

check_table TableIn(const Bytes& image) {
  check_table t{};
  auto at = std::search(image.begin(), image.end(), CHECK_TABLE_MAGIC, CHECK_TABLE_MAGIC + 8);
  if (at != image.end() && image.end() - at >= static_cast<std::ptrdiff_t>(sizeof t)) std::memcpy(&t, &*at, sizeof t);
  return t;
}

class Boot : public testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    // A folder for each row and trimmer, kept for a look afterwards.
    dir_ = fs::path(VAMU_EMULATOR_RUNS) / fs::path(Trimmer()).stem() / GetParam().name;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(display_.Ok()) << "Xvfb did not start";
  }

  // Boots `rom` with its own HOME folder `dir_`/`name`/.
  // Stops early once the program has painted its last picture.
  emu::BootResult BootImage(const fs::path& rom, const std::string& name, const emu::ScreenTest& wanted,
                            std::chrono::milliseconds limit = kBootLimit) {
    fs::path home = dir_ / name;
    fs::create_directories(home);
    emu::BootResult r = emu::Boot(display_, rom.string(), home.string(), wanted, ds::ShowsDoneBar, limit);
    if (!r.last.rgb.empty()) ds::WritePpm((dir_ / (name + ".ppm")).string(), r.last);
    std::cout << "[ boot     ] " << GetParam().name << "/" << name << ": " << r.seconds << " s"
              << (r.matched ? "" : " (no match)") << "\n";
    return r;
  }

  // The original's screen once its boot has shown the predicted picture,
  // written whole or not at all.
  void KeepScreen(const ds::Picture& screen) const {
    ds::WritePpm((dir_ / "original-screen.ppm.part").string(), screen);
    fs::rename(dir_ / "original-screen.ppm.part", dir_ / kScreenFile);
  }

  // For a stand-in trimmer, the screen that romtrim's row of this layout kept
  // (CMakeLists.txt runs that row first), if it booted the same `image`.
  bool ScreenOfRomtrimsRow(const Bytes& image, ds::Picture& screen) const {
    if (Trimmer() == ROMTRIM_EXE || GetParam().trim != Trim::kRomtrim) return false;
    const fs::path row = fs::path(VAMU_EMULATOR_RUNS) / fs::path(ROMTRIM_EXE).stem() / GetParam().name;
    std::error_code error;
    if (!fs::exists(row / kScreenFile, error) || ReadFile(row / "original.nds") != image) return false;
    if (!ds::ReadPpm((row / kScreenFile).string(), screen)) return false;
    std::cout << "[ boot     ] " << GetParam().name << "/original: the screen of " << row.string() << "\n";
    return true;
  }

  static constexpr const char* kScreenFile = "original-screen.ppm";
  fs::path dir_;
  emu::PrivateDisplay display_;
};

TEST_P(Boot, TrimmedLikeOriginal) {
  const Layout& layout = GetParam();
  const Bytes image = layout.build();
  const fs::path original = dir_ / "original.nds";
  WriteFile(original, image);

  // What the original must show: the picture that the check table in its
  // ARM9 binary predicts.
  const check_table table = TableIn(image);
  ASSERT_GT(table.count, 0u);
  const ds::Picture predicted = ds::PredictScreens(table);
  ds::WritePpm((dir_ / "predicted.ppm").string(), predicted);

  // A stand-in trimmer's row takes the original's screen from romtrim's row
  // of the same layout, when that one booted this very image already.
  emu::BootResult first;
  if (!ScreenOfRomtrimsRow(image, first.last)) {
    first = BootImage(original, "original", [&](const ds::Picture& p) { return ds::Shows(p, predicted); });
    ASSERT_TRUE(first.started);
    EXPECT_EQ(first.log.find("ROM header is invalid"), std::string::npos) << first.log;
    ASSERT_TRUE(first.matched) << "the original does not show the predicted picture (see " << dir_.string()
                               << "/original.ppm and predicted.ppm)\n" << first.log;
    KeepScreen(first.last);
  }
  const ds::Picture screen = first.last;
  auto same = [&](const ds::Picture& p) { return p == screen; };

  if (layout.trim == Trim::kCutIntoUsedArea) {
    const fs::path cut = dir_ / "cut.nds";
    // Half of the ARM9 binary's 12 KiB of data and everything behind it go.
    std::uint32_t arm9_end = Get32(image, 0x20) + Get32(image, 0x2C);
    WriteFile(cut, Bytes(image.begin(), image.begin() + arm9_end - 0x1800));
    // Give it well more time than the original needed to reach its screen.
    auto limit = std::chrono::milliseconds(static_cast<long>(3000 + 3000 * first.seconds));
    emu::BootResult r = BootImage(cut, "cut", same, limit);
    EXPECT_TRUE(r.started && !r.last.rgb.empty()) << "no capture of the cut image's boot\n" << r.log;
    EXPECT_FALSE(r.matched) << "an image cut short inside its used area shows the original's screen";
    return;
  }

  const fs::path copy = dir_ / "copy.nds";
  const fs::path in_place = dir_ / "in-place.nds";
  ASSERT_EQ(emu::Run(Trimmer(), {"-q", "-o", copy.string(), original.string()}, (dir_ / "trim-copy.log").string()), 0);
  fs::copy_file(original, in_place);
  ASSERT_EQ(emu::Run(Trimmer(), {"-q", "-i", in_place.string()}, (dir_ / "trim-in-place.log").string()), 0);
  const Bytes trimmed = ReadFile(copy);
  EXPECT_EQ(trimmed, ReadFile(in_place)) << "the copy and the file trimmed in place differ";
  if (layout.shrinks)
    EXPECT_LT(trimmed.size(), image.size());
  else
    EXPECT_EQ(trimmed.size(), image.size());

  int differ = 0;
  for (const char* name : {"copy", "in-place"}) {
    emu::BootResult r = BootImage(dir_ / (std::string(name) + ".nds"), name, same);
    EXPECT_TRUE(r.started);
    differ += r.started && !r.last.rgb.empty() && !r.matched;
    EXPECT_TRUE(r.matched) << "the " << name << " trimmed to " << fs::file_size(dir_ / (std::string(name) + ".nds"))
                           << " bytes does not show the original's screen (see " << dir_.string() << "/" << name
                           << ".ppm)\n" << r.log;
  }
  // For the check that a broken trimmer is caught (see CMakeLists.txt).
  if (differ == 2) std::cout << "[ caught   ] neither trimmed image shows the original's screen\n";
}

INSTANTIATE_TEST_SUITE_P(Layout, Boot, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& row) { return std::string(row.param.name); });

}  // namespace
