// Vamu ROM Trimmer: a lookup of an image among the entries of DAT files,
// by its game code, size and digests.
#ifndef VAMU_DAT_INDEX_H
#define VAMU_DAT_INDEX_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vamu/dat.h"

namespace vamu {

// The largest image a DAT entry can be matched with: no cartridge holds
// more than 4 GiB.
constexpr std::uint64_t kMaxMatchedSize = std::uint64_t{4} << 30;

// The DAT entries that an image can match. An entry is found through its
// serial (the image's game code) or, when it has none, by size and CRC-32
// alone. A serial may list several codes ("ABCE, ABCP"), and a code may be
// given in the long form ("NTR-ABCE-USA"). An entry larger than
// kMaxMatchedSize is never found: it counts among the DAT's entries (for
// what a collection has and misses), but no image can be it.
class DatIndex {
 public:
  // Takes in the entries of one DAT; call once for each DAT. Pointers
  // returned before are no longer valid after it. False when it ran out of
  // memory: the index is then of no use (it answers nothing right).
  bool Add(const DatFile& dat);
  std::size_t size() const { return entries_.size(); }

  // The entries of this size and CRC-32 that list `gameCode` (compared
  // without regard to ASCII case), followed by those of this size and CRC-32
  // that have no serial. `gameCode` may be empty. Nothing when the lookup
  // could not be made (out of memory): no answer, which is not "no match".
  std::optional<std::vector<const DatEntry*>> Find(std::string_view gameCode, std::uint64_t size,
                                                   std::uint32_t crc32) const;

  // The sizes, each once and in increasing order, of the entries that Find
  // can return for `gameCode` and that are at least `minSize`: the sizes
  // to try for a trimmed image. Nothing when they could not be gathered
  // (out of memory).
  std::optional<std::vector<std::uint64_t>> CandidateSizes(std::string_view gameCode,
                                                           std::uint64_t minSize) const;

  // All entries that list `gameCode`, in the order added; nothing when
  // they could not be gathered (out of memory).
  std::optional<std::vector<const DatEntry*>> WithGameCode(std::string_view gameCode) const;

  // The DATs taken in, counted in the order of Add, and the entries each
  // gave: entries [DatStart(d), DatStart(d + 1)) of Entry(), where
  // DatStart(dats()) is size().
  std::size_t dats() const { return datStarts_.size(); }
  std::size_t DatStart(std::size_t dat) const { return dat < datStarts_.size() ? datStarts_[dat] : size(); }
  const DatEntry& Entry(std::size_t i) const { return entries_[i]; }
  // The DAT that entry `i` of Entry() came from.
  std::size_t DatOf(std::size_t i) const;
  // Where an entry that Find or WithGameCode returned stands in Entry().
  std::size_t IndexOf(const DatEntry& entry) const {
    return static_cast<std::size_t>(&entry - entries_.data());
  }

 private:
  std::vector<DatEntry> entries_;
  std::vector<std::size_t> datStarts_;
  std::unordered_map<std::string, std::vector<std::size_t>> byCode_;
  std::map<std::pair<std::uint64_t, std::uint32_t>, std::vector<std::size_t>> noSerial_;
  bool failed_ = false;  // an Add ran out of memory
};

// Which entries of an index the images of a run matched, each by the image
// that matched it first: the have and miss of a collection. One dump is
// often listed by several DATs (a full set and a subset of it): an image
// that matches an entry has every entry of the other DATs of the same size,
// CRC-32, MD5 and SHA-1 too, so each DAT counts it. Used by one thread at a
// time (jobs on threads of their own note their finds in turn).
class DatCoverage {
 public:
  explicit DatCoverage(const DatIndex& index);
  // False when there was no memory to keep what is found: nothing is then.
  bool Ready() const { return ready_; }

  // Notes that `image` (a number of the caller's) matched `entry` (one of
  // the index's), and so the entries of other DATs that are the same dump.
  // Returns the image that matched it before (this one then is a
  // duplicate), or nothing when this is the first.
  std::optional<std::size_t> Found(const DatEntry& entry, std::size_t image);

  // Of DAT `dat` (as DatIndex counts them): its entries, and how many of
  // them were found.
  std::size_t Entries(std::size_t dat) const;
  std::size_t FoundIn(std::size_t dat) const;
  // Its entries that no image matched, in the DAT's order; nothing when
  // they could not be gathered (out of memory).
  std::optional<std::vector<const DatEntry*>> Missing(std::size_t dat) const;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const DatIndex& index_;
  std::vector<std::size_t> firstImage_;  // by entry; kNone: not found
  // By entry: the next entry of the same size and digests, round a ring of
  // all of them (the entry itself when it is the only one).
  std::vector<std::size_t> sameDump_;
  bool ready_ = false;
};

// True when the entry is of this size and its CRC-32, MD5 and SHA-1 all equal
// these: what a match means. (A CRC-32 alone is not a match.)
bool Matches(const DatEntry& entry, std::uint64_t size, const Digests& digests);

}  // namespace vamu

#endif  // VAMU_DAT_INDEX_H
