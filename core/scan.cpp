// The kept-length rule: the scan for the run that ends an image, in memory
// and forward over bytes read once; the file's scan (its last block, then
// the stretch before it read forward: FileReader::ScanKeptLength) rests on
// the same search.
#include <algorithm>
#include <cstring>

#include "scan.h"
#include "vamu/rom_trim.h"

namespace vamu {

std::uint64_t BaseLength(std::uint32_t usedRomSize) {
  return std::uint64_t{usedRomSize} + kTrimMargin;
}

// The rule itself, from where the final run of filler starts: the whole file
// when the base length is not below its size; else 512 past the last byte
// before that run (capped at the size), or the base when the run starts at
// or before it.
std::uint64_t KeptLength(std::uint64_t base, std::uint64_t fileSize, std::uint64_t runStart) {
  if (base >= fileSize) return fileSize;
  if (runStart <= base) return base;
  return std::min(runStart - 1 + kTrimMargin, fileSize);
}

namespace {

// The scan tests the bytes a run of this many at a time.
constexpr std::size_t kRun = 256;
// It takes the bytes in stretches of this many from the end, the last
// stretch first, and goes through each stretch forward: a block just read
// (the file scan's are at most this long) is then tested from its first
// byte to its last, in the order the system copied it, which on a warm
// cache costs a fifth less than testing it from its end (the figures are in
// bench/RESULTS.md). A stretch with a byte of another value ends the scan.
constexpr std::size_t kStretch = std::size_t{1} << 20;

// Whether a run holds a byte other than the one that `pattern` repeats: the
// xor of each of its words with the pattern, or'ed together. A plain loop
// without an early exit over whole words, which the compiler turns into a
// few vector xors and ors per run, as wide as the target allows, and one
// test of the result.
[[gnu::always_inline]] inline bool RunDiffers(const unsigned char* p, std::uint64_t pattern) {
  std::uint64_t any = 0;
  for (std::size_t k = 0; k < kRun; k += sizeof any) {
    std::uint64_t word;
    std::memcpy(&word, p + k, sizeof word);
    any |= word ^ pattern;
  }
  return any != 0;
}

// One past the last byte of [data, data + length) other than `value`, or 0:
// the bytes past the last whole run, then the whole runs forward, the last
// that differs searched bytewise from its end.
[[gnu::always_inline]] inline std::size_t FindInStretch(const unsigned char* data, std::size_t length,
                                                        unsigned char value) {
  const std::size_t whole = length - length % kRun;
  for (std::size_t k = length; k > whole; --k) {
    if (data[k - 1] != value) return k;
  }
  const std::uint64_t pattern = value * std::uint64_t{0x0101010101010101};
  std::size_t end = 0;  // of the last run that differs
  for (std::size_t i = 0; i < whole; i += kRun) {
    if (RunDiffers(data + i, pattern)) end = i + kRun;
  }
  for (std::size_t k = end; k > 0; --k) {
    if (data[k - 1] != value) return k;
  }
  return 0;
}

[[gnu::always_inline]] inline std::size_t FindRunStartIn(const unsigned char* data, std::size_t length,
                                                         unsigned char value) {
  for (std::size_t end = length; end > 0;) {
    const std::size_t begin = end > kStretch ? end - kStretch : 0;
    const std::size_t found = FindInStretch(data + begin, end - begin, value);
    if (found != 0) return begin + found;
    end = begin;
  }
  return 0;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VAMU_SCAN_AVX2 1
// The same scan in 32-byte vectors, for processors that have them (checked
// at run time): on a warm cache the scan then costs a fraction of the read.
__attribute__((target("avx2"))) std::size_t FindRunStartAvx2(const unsigned char* data, std::size_t length,
                                                              unsigned char value) {
  return FindRunStartIn(data, length, value);
}
#endif

}  // namespace

std::size_t FindRunStart(const unsigned char* data, std::size_t length, unsigned char value) {
#if VAMU_SCAN_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return FindRunStartAvx2(data, length, value);
#endif
  return FindRunStartIn(data, length, value);
}

std::uint64_t ComputeTrimmedLength(const unsigned char* image, std::uint64_t fileSize,
                                   std::uint32_t usedRomSize) {
  const std::uint64_t base = BaseLength(usedRomSize);
  if (base >= fileSize) return fileSize;
  const unsigned char last = image[fileSize - 1];
  if (!IsFillerByte(last)) return fileSize;
  const std::size_t tail = static_cast<std::size_t>(fileSize - base);
  return KeptLength(base, fileSize, base + FindRunStart(image + base, tail, last));
}

void KeptLengthScanner::Feed(const unsigned char* data, std::size_t length) {
  if (length == 0) return;
  const unsigned char last = data[length - 1];
  if (!IsFillerByte(last)) {
    runStart_ = size_ + length;
  } else {
    const std::size_t start = FindRunStart(data, length, last);
    // A block all of one value carries on the run before it, if it is of
    // that value too (an empty run carries nothing on).
    const bool carriesOn = start == 0 && runStart_ < size_ && value_ == last;
    if (!carriesOn) runStart_ = size_ + start;
  }
  value_ = last;
  size_ += length;
}

std::uint64_t KeptLengthScanner::Finish(std::uint32_t usedRomSize) const {
  return KeptLength(BaseLength(usedRomSize), size_, runStart_);
}

}  // namespace vamu
