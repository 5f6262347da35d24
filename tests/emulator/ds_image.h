// Builds small Nintendo DS images around the two test programs (ds/), and
// predicts the picture that the ARM9 program paints for them.
#ifndef VAMU_TESTS_EMULATOR_DS_IMAGE_H
#define VAMU_TESTS_EMULATOR_DS_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "check_table.h"

namespace ds {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kHeaderSize = 0x200;
constexpr std::uint32_t kArm9Load = 0x02000000;
constexpr std::uint32_t kArm7Load = 0x037F8000;

// Bytes that are never filler (neither 0x00 nor 0xFF), different for each seed.
Bytes Pattern(std::uint32_t length, std::uint32_t seed);

// An image of `size` bytes of `filler` with a header, the two programs and
// whatever else a layout puts in, and the checks that the ARM9 program runs
// on it. Offsets are file offsets.
class ImageBuilder {
 public:
  ImageBuilder(std::uint32_t size, std::uint8_t filler);

  // The ARM9 program at `offset`, its loaded binary extended by `payload`
  // bytes of data that the program checks in memory. Returns the offset
  // just past the binary.
  std::uint32_t PutArm9(std::uint32_t offset, std::uint32_t payload);
  // The ARM7 program at `offset`; returns the offset just past it.
  std::uint32_t PutArm7(std::uint32_t offset);
  void Put(std::uint32_t offset, const Bytes& bytes);
  // The program reads these bytes over the card bus; they must have the
  // CRC-32 that they have now, when Finish is called.
  void CheckCard(std::uint32_t offset, std::uint32_t length);

  void SetUsedSize(std::uint32_t used) { used_ = used; }
  // Marks the header DSi-enhanced (unit code 2), with the DSi area ending
  // at `total`.
  void SetDsiSize(std::uint32_t total) { dsi_total_ = total; }

  // The finished image: header (with its CRC-16) and check table filled in.
  Bytes Finish();
  // The check table as the program gets it (valid after Finish).
  const check_table& Table() const { return table_; }

 private:
  Bytes image_;
  std::uint32_t arm9_offset_ = 0, arm9_size_ = 0, arm9_payload_ = 0, arm9_binary_ = 0;
  std::uint32_t arm7_offset_ = 0, arm7_size_ = 0;
  std::uint32_t used_ = 0, dsi_total_ = 0;
  std::vector<check_entry> card_checks_;
  check_table table_{};
};

// An RGB picture, 8 bits a channel, rows top to bottom.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  bool operator==(const Picture& o) const { return width == o.width && height == o.height && rgb == o.rgb; }
  bool operator!=(const Picture& o) const { return !(*this == o); }
};

// The two screens, top above bottom (256 x 384), as the program paints
// them when every check of `table` finds its expected CRC-32.
Picture PredictScreens(const check_table& table);

// Whether `shot` shows `predicted` (colours compared with every channel
// taken as on or off, as the program uses only such colours).
bool Shows(const Picture& shot, const Picture& predicted);

// Whether `shot` shows the bar that the program paints once it has run every
// check: from then on its screens do not change.
bool ShowsDoneBar(const Picture& shot);

// PPM (P6) files, for the captures and for looking at them.
bool ReadPpm(const std::string& path, Picture& picture);
void WritePpm(const std::string& path, const Picture& picture);

}  // namespace ds

#endif  // VAMU_TESTS_EMULATOR_DS_IMAGE_H
