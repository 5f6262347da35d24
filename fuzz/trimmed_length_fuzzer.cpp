// Fuzzes the kept-length rule against a plain forward scan written here from
// the rule itself, the used-size and run-start helpers it rests on, and the
// forward scanner fed the same image in pieces.
//
// Input: 4 bytes of used ROM size (little-endian), 1 byte of mode, then the
// image. Mode bit 0 clear folds the used size into the image's own range so
// that the scan is reached often; set, it is taken whole (up to 0xFFFFFFFF).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vamu/rom_trim.h"

using namespace vamu;

namespace {

// The rule, step by step: base = used + 512 (64-bit); a whole copy when the
// base is not below the size. Else the padding is the value of the last
// byte, if that is 0x00 or 0xFF, and every byte at or after the base that
// differs from it is data (all of them are when the last byte is neither):
// 512 past each, capped at the size, the last one winning; the base when
// none.
std::uint64_t ReferenceKept(const unsigned char* image, std::uint64_t size, std::uint32_t used) {
  const std::uint64_t base = std::uint64_t{used} + 512;
  if (base >= size) return size;
  const unsigned char pad = image[size - 1];
  const bool padded = pad == 0x00 || pad == 0xFF;
  std::uint64_t kept = base;
  for (std::uint64_t j = base; j < size; ++j) {
    if (!padded || image[j] != pad) kept = j + 512 < size ? j + 512 : size;
  }
  return kept;
}

std::size_t ReferenceRunStart(const unsigned char* data, std::size_t length, unsigned char value) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (data[i] != value) end = i + 1;
  }
  return end;
}

std::uint32_t ReferenceUsed(const unsigned char* header, std::size_t length) {
  if (length < 0x84) return 0;
  return std::uint32_t{header[0x80]} | std::uint32_t{header[0x81]} << 8 |
         std::uint32_t{header[0x82]} << 16 | std::uint32_t{header[0x83]} << 24;
}

// The size the trim keeps at least: the u32 at 0x80, or for unit codes 0x02
// and 0x03 (DSi titles) the larger of it and the u32 at 0x210.
std::uint32_t ReferenceDeclared(const unsigned char* header, std::size_t length) {
  const std::uint32_t used = ReferenceUsed(header, length);
  if (length < 0x214 || (header[0x12] != 0x02 && header[0x12] != 0x03)) return used;
  const std::uint32_t dsi = std::uint32_t{header[0x210]} | std::uint32_t{header[0x211]} << 8 |
                            std::uint32_t{header[0x212]} << 16 | std::uint32_t{header[0x213]} << 24;
  return dsi > used ? dsi : used;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  std::uint32_t used;
  std::memcpy(&used, data, 4);
  const bool whole = (data[4] & 1) != 0;
  // An exactly sized heap block, so that any read past the image is caught.
  const std::size_t n = size - 5;
  std::vector<unsigned char> image(data + 5, data + size);
  const unsigned char* p = image.data();
  if (!whole) used = static_cast<std::uint32_t>(used % (n + 1024));

  const std::uint64_t kept = ComputeTrimmedLength(p, n, used);
  Check(kept == ReferenceKept(p, n, used));
  Check(kept <= n);

  // The used size as the header holds it.
  const std::uint32_t fromHeader = ReadUsedRomSize(p, n);
  Check(fromHeader == ReferenceUsed(p, n));
  Check(ComputeTrimmedLength(p, n, fromHeader) == ReferenceKept(p, n, fromHeader));
  const std::uint32_t declared = ReadDeclaredUsedSize(p, n);
  Check(declared == ReferenceDeclared(p, n));
  Check(ComputeTrimmedLength(p, n, declared) == ReferenceKept(p, n, declared));

  // The run-start search at every alignment of its start, for both filler
  // values and for the image's own last byte.
  for (std::size_t shift = 0; shift < 8 && shift <= n; ++shift) {
    for (const unsigned char value : {static_cast<unsigned char>(0x00), static_cast<unsigned char>(0xFF),
                                      n > 0 ? p[n - 1] : static_cast<unsigned char>(0)}) {
      Check(FindRunStart(p + shift, n - shift, value) == ReferenceRunStart(p + shift, n - shift, value));
    }
  }

  // The forward scanner, fed in pieces whose lengths come from the mode
  // byte and the image itself, agrees with the rule; what it holds back is
  // never part of what it already let go.
  KeptLengthScanner scanner;
  const std::size_t step = 1 + (data[4] >> 1);
  for (std::size_t at = 0, k = 0; at < n; ++k) {
    const std::size_t piece = std::min(n - at, 1 + (step * (k + 1) + p[at]) % (2 * step + 300));
    scanner.Feed(p + at, piece);
    at += piece;
    Check(scanner.Size() == at && scanner.RunStart() <= at);
  }
  Check(scanner.Finish(used) == kept);
  Check(kept >= scanner.RunStart());

  // Trimming the kept prefix again gives its own size back (the margin
  // rule), whenever the size field lies inside it.
  if (kept >= 0x84 && fromHeader == used) {
    Check(ComputeTrimmedLength(p, kept, used) == kept);
  }
  return 0;
}
