// The kept-length rule's arithmetic, shared by the scan in memory, the
// forward scanner and the scan of a file. Internal to the core.
#ifndef VAMU_CORE_SCAN_H
#define VAMU_CORE_SCAN_H

#include <cstdint>

namespace vamu {

// The base length: the declared used size and the margin behind it (never
// wraps).
std::uint64_t BaseLength(std::uint32_t usedRomSize);

// The kept length of a file of `fileSize` bytes whose final run of filler
// starts at `runStart` (the file size when the file ends in data).
std::uint64_t KeptLength(std::uint64_t base, std::uint64_t fileSize, std::uint64_t runStart);

}  // namespace vamu

#endif  // VAMU_CORE_SCAN_H
