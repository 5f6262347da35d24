// Vamu ROM Trimmer: a lookup of an image among the entries of DAT files,
// by its game code, size and digests.
#ifndef VAMU_DAT_INDEX_H
#define VAMU_DAT_INDEX_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vamu/dat.h"

namespace vamu {

// The DAT entries that an image can match. An entry is found through its
// serial (the image's game code) or, when it has none, by size and CRC-32
// alone. A serial may list several codes ("ABCE, ABCP"), and a code may be
// given in the long form ("NTR-ABCE-USA").
class DatIndex {
 public:
  // Takes in the entries of one DAT; call once for each DAT. Pointers
  // returned before are no longer valid after it.
  void Add(const DatFile& dat);
  std::size_t size() const { return entries_.size(); }

  // The entries of this size and CRC-32 that list `gameCode` (compared
  // without regard to ASCII case), followed by those of this size and CRC-32
  // that have no serial. `gameCode` may be empty.
  std::vector<const DatEntry*> Find(std::string_view gameCode, std::uint64_t size,
                                    std::uint32_t crc32) const;

  // The sizes, each once and in increasing order, of the entries that Find
  // can return for `gameCode` and that are at least `minSize`: the sizes
  // to try for a trimmed image.
  std::vector<std::uint64_t> CandidateSizes(std::string_view gameCode, std::uint64_t minSize) const;

  // All entries that list `gameCode`, in the order added.
  std::vector<const DatEntry*> WithGameCode(std::string_view gameCode) const;

 private:
  std::vector<DatEntry> entries_;
  std::unordered_map<std::string, std::vector<std::size_t>> byCode_;
  std::map<std::pair<std::uint64_t, std::uint32_t>, std::vector<std::size_t>> noSerial_;
};

// True when the entry is of this size and its CRC-32, MD5 and SHA-1 all equal
// these: what a match means. (A CRC-32 alone is not a match.)
bool Matches(const DatEntry& entry, std::uint64_t size, const Digests& digests);

}  // namespace vamu

#endif  // VAMU_DAT_INDEX_H
