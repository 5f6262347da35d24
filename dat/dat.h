// Vamu ROM Trimmer: digests of images (CRC-32, MD5, SHA-1), DAT files of
// known-good dumps (Logiqx XML and clrmamepro text), and a lookup of an image
// among their entries. Pure C++17; no output, no exits, no exceptions leave
// it. Every result is a value, every problem a code or a text held as data,
// which a front end turns into its own words.
#ifndef VAMU_DAT_DAT_H
#define VAMU_DAT_DAT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vamu {

// ---- Digests ----

struct Digests {
  std::uint32_t crc32 = 0;             // as zlib's crc32() and the DATs give it
  std::array<std::uint8_t, 16> md5{};  // all zero when only the CRC-32 was asked for
  std::array<std::uint8_t, 20> sha1{};
  bool operator==(const Digests& o) const {
    return crc32 == o.crc32 && md5 == o.md5 && sha1 == o.sha1;
  }
  bool operator!=(const Digests& o) const { return !(*this == o); }
};

// Lower-case hexadecimal, as sha1sum and md5sum print it; a CRC-32 as 8 digits.
std::string ToHex(std::uint32_t crc32);
std::string ToHex(const std::uint8_t* bytes, std::size_t length);
template <std::size_t N>
std::string ToHex(const std::array<std::uint8_t, N>& bytes) {
  return ToHex(bytes.data(), N);
}

enum class DigestMode {
  All,        // CRC-32, MD5 and SHA-1 in one pass
  Crc32Only,  // the quick pre-check
};

enum class DigestStatus {
  Ok,
  LibraryTooOld,         // the libgcrypt found at run time is older than the one built against
  AlgorithmUnavailable,  // libgcrypt refused an algorithm (MD5 is refused in FIPS mode)
};

// Plain words for a status, for front ends that have none of their own.
const char* DescribeDigestStatus(DigestStatus status);

// Digests of a stream of bytes fed in pieces. A hasher whose status() is not
// Ok ignores what it is fed and gives all-zero digests.
class Hasher {
 public:
  explicit Hasher(DigestMode mode = DigestMode::All);
  ~Hasher();
  Hasher(Hasher&& other) noexcept;
  Hasher& operator=(Hasher&& other) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  DigestStatus status() const { return status_; }
  DigestMode mode() const { return mode_; }
  // Bytes fed so far, filler included.
  std::uint64_t length() const { return length_; }

  void Update(const void* data, std::size_t length);
  // Feeds `count` copies of `fill` from a block held in memory.
  void UpdateFill(unsigned char fill, std::uint64_t count);

  // A second hasher in the same state as this one, fed on independently:
  // hash a file once, then try each candidate size and filler on a copy.
  // A copy that could not be made has status AlgorithmUnavailable.
  Hasher Copy() const;

  // The digests of everything fed so far. The hasher can be fed on.
  Digests Result() const;

 private:
  void* handle_ = nullptr;  // a gcry_md_hd_t: CRC-32, and MD5 in mode All
  void* sha1_ = nullptr;    // in mode All: SHA-1, hashed beside the rest on a second thread
  DigestMode mode_ = DigestMode::All;
  DigestStatus status_ = DigestStatus::Ok;
  std::uint64_t length_ = 0;
  std::vector<unsigned char> fillBlock_;  // made on first use, refilled for another byte
};

// ---- DAT files ----

enum class DatForm { Unknown, LogiqxXml, ClrmameproText };

// One dump listed in a DAT: a <rom> of a <game> (XML) or a rom ( ... ) of a
// game ( ... ) (text). Every entry kept has all of size, CRC-32, MD5 and SHA-1.
struct DatEntry {
  std::string name;     // the game's name, e.g. "Brave (USA) (En,Fr,Es)"
  std::string romName;  // the rom's file name, e.g. "Brave (USA) (En,Fr,Es).nds"
  std::string serial;   // as the DAT gives it (the rom's, else the game's); may be empty
  std::uint64_t size = 0;
  Digests digests;
  std::size_t line = 0;  // line of the rom in the DAT, counted from 1
};

// Something in a DAT that was passed over; the rest of the file still reads.
struct DatWarning {
  std::size_t line = 0;  // counted from 1
  std::string message;   // e.g. "entry 'X' skipped: its CRC-32 \"12G4\" is not 8 hex digits"
};

enum class DatStatus {
  Ok,           // entries (possibly with warnings) are in the result
  OpenFailed,   // the file does not open (systemError tells why)
  ReadFailed,   // a read failed, or the file is too large to be a DAT (systemError tells which)
  Malformed,    // the file does not read as a DAT: see errorLine and error
  NoEntries,    // it reads, but lists no usable entry (warnings may say why)
};

struct DatFile {
  DatStatus status = DatStatus::OpenFailed;
  DatForm form = DatForm::Unknown;  // as detected from the content
  std::string path;                 // as given to ReadDatFile (empty for ParseDat)
  std::string name;                 // the header's name, e.g. "Nintendo - Nintendo DS"
  std::vector<DatEntry> entries;
  std::vector<DatWarning> warnings;
  // For Malformed: the line where reading stopped (from 1) and what was
  // wrong there, e.g. line 12, "a quoted value is not closed on its line".
  std::size_t errorLine = 0;
  std::string error;
  int systemError = 0;  // errno code for OpenFailed and ReadFailed (EFBIG: too large)
};

// Largest DAT file read; real ones are a few megabytes.
constexpr std::uint64_t kMaxDatFileSize = std::uint64_t{256} << 20;

// Reads a DAT file of either form, told apart by its content. A front end
// reports a Malformed file as, say, "romtrim: 'PATH': line N: ERROR".
DatFile ReadDatFile(const std::string& path);

// The same, from content already in memory.
DatFile ParseDat(std::string_view content);

// ---- Looking an image up ----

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

#endif  // VAMU_DAT_DAT_H
