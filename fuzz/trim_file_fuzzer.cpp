// Fuzzes the file-level trim on real files: images up to 3 MiB, so that the
// scan and the copy cross their block boundaries, trimmed through
// the temporary file (with and without the system's copy) and in place, and
// checked against the rule computed here over the same bytes; then padded
// back with the value that ended the image, which must give it back whole.
//
// Input: 2 bytes of size in KiB and 1 byte more, 4 bytes of used ROM size,
// 1 byte of mode, then records of 4 bytes of place and 1 byte of value put
// into the image. A place's top two bits choose what it counts from: the
// start, the first byte scanned, the end, or a scan block edge (the last
// block's, or one of the forward read's). Mode: bit 0 takes the used size
// whole (else folded into the image's range), bit 1 refuses the system's
// copy, bit 2 fills with 0x00 (else 0xFF), bit 3 trims in place.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vamu/rom_trim.h"
#include "vamu_test/image.h"

using namespace vamu;

namespace {

// The padding is the run of the last byte's value, when that is 0x00 or
// 0xFF; any other byte is data, the other filler value included.
std::uint64_t ReferenceKept(const std::vector<unsigned char>& image, std::uint32_t used) {
  const std::uint64_t size = image.size();
  const std::uint64_t base = std::uint64_t{used} + 512;
  if (base >= size) return size;
  const unsigned char pad = image.back();
  if (pad != 0x00 && pad != 0xFF) return size;
  for (std::uint64_t j = size; j > base; --j) {
    if (image[j - 1] != pad) return j - 1 + 512 < size ? j - 1 + 512 : size;
  }
  return base;
}

// DSi titles (unit code 0x02 or 0x03) keep at least their DSi area, whose
// end is the u32 at 0x210.
std::uint32_t ReferenceDeclared(const std::vector<unsigned char>& image, std::uint32_t used) {
  if (image.size() < 0x214 || (image[0x12] != 0x02 && image[0x12] != 0x03)) return used;
  const std::uint32_t dsi = std::uint32_t{image[0x210]} | std::uint32_t{image[0x211]} << 8 |
                            std::uint32_t{image[0x212]} << 16 | std::uint32_t{image[0x213]} << 24;
  return dsi > used ? dsi : used;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// A folder of this process's own in memory, removed at exit.
char folder[] = "/dev/shm/romtrim-fuzz-XXXXXX";

void RemoveFolder() {
  unlink((std::string(folder) + "/in.nds").c_str());
  unlink((std::string(folder) + "/out.nds").c_str());
  unlink((std::string(folder) + "/back.nds").c_str());
  rmdir(folder);
}

std::string Folder() {
  static const bool made = [] {
    if (mkdtemp(folder) == nullptr) std::abort();
    std::atexit(RemoveFolder);
    return true;
  }();
  (void)made;
  return folder;
}

void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Check(fd >= 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    Check(n > 0);
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::vector<unsigned char> bytes;
  int fd = open(path.c_str(), O_RDONLY);
  Check(fd >= 0);
  unsigned char block[1 << 16];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    Check(n >= 0);
    if (n == 0) break;
    bytes.insert(bytes.end(), block, block + n);
  }
  close(fd);
  return bytes;
}

bool IsPrefix(const std::vector<unsigned char>& part, const std::vector<unsigned char>& whole) {
  if (part.empty()) return true;
  return part.size() <= whole.size() && std::memcmp(part.data(), whole.data(), part.size()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::size_t fileSize = (std::size_t{data[0]} | std::size_t{data[1]} << 8) % 3072 * 1024 + data[2];
  std::uint32_t used;
  std::memcpy(&used, data + 3, 4);
  const unsigned mode = data[7];
  if (!(mode & 1)) used = static_cast<std::uint32_t>(used % (fileSize + 1024));
  vamu::test::ImageSpec spec;
  spec.size = fileSize;
  spec.used = used;  // the size field as the header holds it, when the image is long enough
  spec.filler = (mode & 4) ? 0x00 : 0xFF;
  spec.contentEnd = 0;  // only the bytes placed below are not filler
  const std::int64_t base = std::int64_t{used} + 512;
  for (std::size_t k = 8; k + 5 <= size && fileSize > 0; k += 5) {
    std::uint32_t at;
    std::memcpy(&at, data + k, 4);
    const std::int64_t delta = static_cast<std::int8_t>(at & 0xFF);
    // The scan reads the last 256 KiB first, then the stretch before them
    // in blocks on the file's multiples of 256 KiB.
    constexpr std::int64_t kScanBlock = std::int64_t{256} << 10;
    const std::int64_t edge = (at >> 8) & 15;
    std::int64_t offset = 0;
    switch (at >> 30) {
      case 0: offset = at % fileSize; break;
      case 1: offset = base + delta; break;  // around the first byte scanned
      case 2: offset = static_cast<std::int64_t>(fileSize) - 1 - (at & 0xFF); break;  // near the end
      default:  // around a scan block edge
        offset = (edge == 0 ? static_cast<std::int64_t>(fileSize) - kScanBlock : edge * kScanBlock) + delta;
        break;
    }
    if (offset >= 0 && offset < static_cast<std::int64_t>(fileSize))
      spec.put.push_back({static_cast<std::uint64_t>(offset), {data[k + 4]}});
  }
  const std::vector<unsigned char> image = vamu::test::Build(spec);
  if (fileSize < 0x84) used = 0;
  const std::uint64_t want = ReferenceKept(image, ReferenceDeclared(image, used));

  const std::string in = Folder() + "/in.nds";
  const std::string out = Folder() + "/out.nds";
  WriteAll(in, image);
  TrimOptions options;
  options.systemCopy = (mode & 2) == 0;

  TrimOptions dry = options;
  dry.dryRun = true;
  const TrimReport preview = TrimRom(in, out, dry);
  Check(preview.outcome == FileOutcome::Done && preview.fileSize == fileSize && preview.resultSize == want);

  const std::string& target = (mode & 8) ? in : out;
  const TrimReport report = TrimRom(in, target, options);
  Check(report.outcome == FileOutcome::Done && report.resultSize == want);
  Check(report.inPlace == ((mode & 8) != 0));
  const std::vector<unsigned char> result = ReadAll(target);
  Check(result.size() == want && IsPrefix(result, image));
  if (!(mode & 8)) Check(ReadAll(in) == image);
  // Padded again with the value that ended it, the kept prefix is the image.
  if (fileSize > 0 && (image.back() == 0x00 || image.back() == 0xFF)) {
    const std::string back = Folder() + "/back.nds";
    RestoreOptions restore;
    restore.fill = image.back();
    restore.size = fileSize;
    restore.replaceExisting = true;
    Check(RestoreRom(target, back, restore).outcome == FileOutcome::Done);
    Check(ReadAll(back) == image);
    unlink(back.c_str());
  }
  unlink(out.c_str());
  return 0;
}
