// Vamu ROM Trimmer core: the kept-length rule, the file operations on ROM
// images (trim, restore, inspect, read) and the output-name rules. Pure
// C++17; no output, no exits, no exceptions. Every result is a value that a
// front end turns into words.
//
// Threads: the header readers, the rule, the name rules and Version() keep
// no state and may be used from any number of threads at once; a
// KeptLengthScanner is used by one thread at a time. The file operations
// keep nothing between calls: operations on different files may run on
// threads of their own, each calling its options' callbacks on its own
// thread. Settings marked process-wide (SetPathEncoding)
// are made once, before any operation starts, and hold for every thread.
#ifndef VAMU_ROM_TRIM_H
#define VAMU_ROM_TRIM_H

#include "vamu/banner.h"  // Banner: the titles and icon the header points to
#include "vamu/error.h"
#include "vamu/rom_stream.h"  // ImageSource: a file or a stream
#include "vamu/version.h"  // VAMU_VERSION, from the build

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vamu {

// The version of the core, VAMU_VERSION ("1.2.3.4"), as it was built.
const char* Version();

// ---- The header ----

// Offset of the used ROM size (unsigned 32-bit, little-endian) in the header.
constexpr std::size_t kUsedRomSizeOffset = 0x80;
// Offset of the unit code: 0x00 DS, 0x02 DS with DSi enhancements, 0x03 DSi only.
constexpr std::size_t kUnitCodeOffset = 0x12;
constexpr unsigned char kUnitDs = 0x00;
constexpr unsigned char kUnitDsEnhanced = 0x02;
constexpr unsigned char kUnitDsiOnly = 0x03;
// Offset of the used size including the DSi area (u32), for DSi titles.
constexpr std::size_t kDsiUsedSizeOffset = 0x210;
// Offset of the device-capacity byte: the cartridge holds 128 KiB << value.
constexpr std::size_t kDeviceCapacityOffset = 0x14;
// The largest capacity byte of a DS cartridge: 128 KiB << 12 is 512 MiB.
constexpr unsigned char kMaxCapacityCode = 0x0C;
// The header checksum: CRC-16 (polynomial 0xA001 reflected, initial 0xFFFF)
// over bytes 0x000-0x15D, stored as a u16 at 0x15E.
constexpr std::size_t kHeaderCrcOffset = 0x15E;
// The download-play signature: 136 bytes starting with "ac", right at the
// end of the used area.
constexpr std::size_t kSignatureSize = 136;
// A file shorter than the DS header is no image at all.
constexpr std::size_t kDsHeaderSize = 0x160;
// Size of the header read ahead of the work: the DS header with the DSi
// extension (which holds the DSi used size at 0x210).
constexpr std::size_t kHeaderSize = 0x1000;

// The used ROM size as read from a header of `length` bytes. A header too
// short to hold the field reads as 0.
std::uint32_t ReadUsedRomSize(const unsigned char* header, std::size_t length);

// The used size the header declares for the whole image, which the trim
// keeps: the used ROM size, or for DSi titles (unit code exactly 0x02 or
// 0x03) the larger of it and the u32 at 0x210, so that the DSi area is never
// cut. Every other unit code ignores 0x210, whatever it holds.
std::uint32_t ReadDeclaredUsedSize(const unsigned char* header, std::size_t length);

// The DSi used size (the u32 at 0x210) of a DSi title (unit code 0x02 or
// 0x03); 0 for every other image and for a header too short to hold it.
std::uint32_t ReadDsiUsedSize(const unsigned char* header, std::size_t length);

// The cartridge capacity the header gives (128 KiB << byte 0x14), or 0 when
// that byte is no DS capacity (above 0x0C) or the header is too short.
std::uint64_t ReadCapacity(const unsigned char* header, std::size_t length);
// Whether the header holds a capacity byte that is no DS capacity, so that
// the cartridge size is the next power of two (see ComputeCartridgeSize).
bool IsCapacityUnknown(const unsigned char* header, std::size_t length);

// The game code (0x00C, 4 bytes) without trailing NULs; empty for a header
// too short to hold it.
std::string ReadGameCode(const unsigned char* header, std::size_t length);

// The header checksum of the first `length` bytes (the header's own covers
// 0x000-0x15D: pass kHeaderCrcOffset).
std::uint16_t ComputeHeaderCrc(const unsigned char* header, std::size_t length);

// The logo checksum: CRC-16 (as the header checksum) over the logo,
// 0x0C0-0x15B, stored as a u16 at 0x15C. Every licensed cartridge holds the
// same logo, whose checksum is 0xCF56.
constexpr std::size_t kLogoOffset = 0x0C0;
constexpr std::size_t kLogoCrcOffset = 0x15C;
constexpr std::uint16_t kLicensedLogoCrc = 0xCF56;
// Where the ARM9 code starts in the image (u32). Code that starts below
// 0x8000 begins with the secure area, 0x4000-0x7FFF; homebrew starts later
// and has none.
constexpr std::size_t kArm9RomOffsetOffset = 0x020;
constexpr std::size_t kSecureAreaOffset = 0x4000;
constexpr std::size_t kSecureAreaSize = 0x4000;
// The secure-area checksum: CRC-16 over the encrypted form of
// 0x4000-0x7FFF, stored as a u16 at 0x06C.
constexpr std::size_t kSecureAreaCrcOffset = 0x06C;
// A decrypted secure area starts with this u32 twice (as dumps are
// catalogued); an encrypted one never does.
constexpr std::uint32_t kDecryptedSecureAreaMark = 0xE7FFDEFF;

// What the first bytes of the secure area say.
enum class SecureAreaState {
  Unknown,    // the header is too short to say where the ARM9 code starts
  None,       // the ARM9 code starts at 0x8000 or later, or the file ends before 0x8000
  Encrypted,  // as on the cartridge
  Decrypted,  // begins with kDecryptedSecureAreaMark twice
};

// Where the ARM9 code starts (u32 at 0x020); 0 for a header too short.
std::uint32_t ReadArm9RomOffset(const unsigned char* header, std::size_t length);
// Whether the header places the ARM9 code below 0x8000, so that the image
// has a secure area (false for a header too short to tell).
bool HasSecureArea(const unsigned char* header, std::size_t length);
// The state of a secure area from its first bytes (`area`, `areaLength` of
// them from 0x4000), for an image whose header says it has one. Fewer than
// 8 bytes: None.
SecureAreaState ReadSecureAreaState(const unsigned char* area, std::size_t areaLength);

// The cartridge size of an image of `fileSize` bytes whose header (of
// `headerLength` bytes) is given: the device capacity when the header holds a
// DS capacity (byte 0x14 at most 0x0C) that is at least the file size;
// otherwise the next power of two at or above the file size (0 for an empty
// file).
std::uint64_t ComputeCartridgeSize(const unsigned char* header, std::size_t headerLength,
                                   std::uint64_t fileSize);

// ---- The kept-length rule ----

// Margin kept behind the used area and behind the last byte before the padding.
constexpr std::uint64_t kTrimMargin = 512;

// The padding of an image is the run of one byte value, 0x00 or 0xFF, that
// ends the file. Every byte before that run is data for the kept length,
// whatever its value (the other of the two included), so that padding the
// kept prefix with the same value gives the image back byte for byte.
constexpr bool IsFillerByte(unsigned char b) { return b == 0x00 || b == 0xFF; }

// The kept length of an image held in memory: `image` holds `fileSize` bytes.
// Base length = usedRomSize + 512 (never wraps). The result is the file size
// when the base length is not below it, or when the last byte is neither
// 0x00 nor 0xFF; otherwise 512 past the last byte before the final run
// (capped at the file size), or the base length when that run starts at or
// before it. Never above the file size.
std::uint64_t ComputeTrimmedLength(const unsigned char* image,
                                   std::uint64_t fileSize,
                                   std::uint32_t usedRomSize);

// Where the run of `value` that ends [data, data + length) starts: one past
// the last byte that differs from `value`, or 0 when every byte equals it.
std::size_t FindRunStart(const unsigned char* data, std::size_t length, unsigned char value);

// The same rule for bytes that can only be read once, in order (an archive
// member, a forward read of a disk): fed the image a block at a time, it
// follows the run that ends what it has seen so far.
//
// A writer may write every byte before RunStart() at once: those are kept
// whatever follows. The run itself is held back as a count (its bytes all
// equal RunValue()) and written only when data follows it; at the end,
// Finish() says how many bytes are kept in all, which is never below
// RunStart(), and the bytes from RunStart() on are RunValue().
class KeptLengthScanner {
 public:
  void Feed(const unsigned char* data, std::size_t length);
  // Bytes fed so far.
  std::uint64_t Size() const { return size_; }
  // Where the run of 0x00 or 0xFF that ends the bytes fed starts; Size()
  // when they end in another value (or none were fed).
  std::uint64_t RunStart() const { return runStart_; }
  unsigned char RunValue() const { return value_; }
  // The kept length of the bytes fed, as ComputeTrimmedLength gives it, for
  // an image whose header declares `usedRomSize`.
  std::uint64_t Finish(std::uint32_t usedRomSize) const;

 private:
  std::uint64_t size_ = 0;
  std::uint64_t runStart_ = 0;
  unsigned char value_ = 0;
};

// ---- Names ----

// The proposed output name for an input path: an ending of ".nds" or ".ids"
// (last four bytes, any case) replaced by "_trim.nds" or "_trim.ids". No
// proposal for any other path.
std::optional<std::string> DeriveTrimmedName(std::string_view inputPath);

// The proposed name of a restored image: a name ending in "_trim.nds" or
// "_trim.ids" (any case) loses its "_trim". No proposal for any other name.
std::optional<std::string> DeriveRestoredName(std::string_view trimmedPath);

// Every temporary file of an operation is named beside its output with this
// prefix (".romtrim-XXXXXXXX-N.tmp"); only a killed run can leave one behind.
// The one spelling of it: the file layer names its files by it.
constexpr const char kTempFilePrefix[] = ".romtrim-";

// How the paths given to the core are spelt on Windows: in the ANSI code page
// (the default, as the dialog program has them) or in UTF-8 (romtrim.exe).
// Elsewhere paths are bytes and this has no effect. The setting is
// process-wide: make it once, before any work starts, and never while an
// operation runs on another thread.
enum class PathEncoding { Ansi, Utf8 };
void SetPathEncoding(PathEncoding encoding);

// ---- File operations ----
//
// Every operation on a file takes the options below (extended by its own),
// works through the same steps (open and inspect the input, plan the output,
// write through a temporary file or cut in place), and returns a FileReport
// (extended by what it alone finds).

enum class FileOutcome {
  Done,               // the operation did what it was asked (or would, on a dry run)
  InputOpenFailed,    // the input does not open, or is no regular file; nothing touched
  OutputOpenFailed,   // the output (or its temporary file) does not open, or may not be written
  InputReadFailed,    // a read of the input failed, or the input changed meanwhile
  OutputWriteFailed,  // a write, flush, cut or the final move failed; nothing left behind
};

// Why an operation failed is a std::error_code (vamu/error.h): the
// system's errno value, or one of the core's own (vamu::Errc).

// A file as a caller saw it at one moment, to hand to an operation later
// (ProgressOptions::seen): its identity where the system gives one, its
// size and its times.
struct FileSeen {
  bool exists = false;  // a regular file was there
  bool idKnown = false;
  std::uint64_t volume = 0, indexHigh = 0, index = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;  // 0 where the file system keeps no such time
};
// What `path` names now: exists is false for anything but a regular file.
FileSeen SeeFile(const std::string& path);
// Whether two sightings are of one unchanged file: the same size and times,
// and the same identity where both know one.
bool SameAsSeen(const FileSeen& a, const FileSeen& b);

// What every operation that reads a file takes: its progress and its stop.
struct ProgressOptions {
  // Called now and then with the bytes done and the bytes to do in all.
  // May be empty.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  // Asked between blocks whether to stop (say, the user pressed Ctrl-C). A
  // stopped operation removes its temporary file and fails with
  // error EINTR. May be empty.
  std::function<bool()> stopRequested;
  // The input as the caller saw it before: when set, an input that is no
  // longer that file fails to open with Errc::changed_since_seen.
  std::optional<FileSeen> seen;
};

// ...and what an operation that writes takes besides.
struct FileOptions : ProgressOptions {
  // Decide and report; open no output, write nothing.
  bool dryRun = false;
  // Let the operating system copy bytes itself where it can
  // (copy_file_range on Linux); otherwise they pass through our buffers.
  bool systemCopy = true;
  // An existing output (other than the input) may be replaced. Without it
  // the operation fails with Errc::output_exists and the file is kept, even one
  // that appears while it runs.
  bool replaceExisting = false;
  // A write-protected output, or input worked on in place, may be written.
  bool force = false;
  // An output path that names the input's own file is worked on in place.
  // Without it such a path (another hard link, say) is an existing output
  // like any other: replaced through a temporary file when replaceExisting
  // allows it, so that the input's name keeps its bytes.
  bool inPlaceAllowed = true;
  // On a dry run: an existing output (other than the input) is compared
  // with what the operation would write, and FileReport::upToDate tells
  // whether it holds exactly that. The output is read through the same
  // checks as an input; a stream is compared as it passes.
  bool compareExisting = false;
};

struct FileReport {
  FileOutcome outcome = FileOutcome::InputOpenFailed;
  std::error_code error;         // why, when not Done
  std::uint64_t fileSize = 0;    // size of the input, once it was opened
  std::uint64_t resultSize = 0;  // bytes kept (trim) or restored to (restore), once decided
  // The used size the header declares (see ReadDeclaredUsedSize); a file
  // shorter than this is short: damaged, or cut by another tool.
  std::uint64_t declaredSize = 0;
  bool inPlace = false;  // the input's own path holds (or would hold) the result
  // What a front end warns of, once the input was opened: a file shorter
  // than the DS header (kDsHeaderSize) is no image, and is worked on by the
  // rule all the same (a trim copies it whole); an image shorter than its
  // declared size is short.
  bool notImage = false;
  bool shortImage = false;
  // With FileOptions::compareExisting: the existing output holds exactly
  // what the operation would write.
  bool upToDate = false;
};

// Trimming: the kept prefix of the input goes to the output.
struct TrimOptions : FileOptions {
  // For a front end that checks the image as it would be restored
  // (checksums looked up in a DAT) in the same read as the trim. When set,
  // every byte of the input passes through `copied` once, in order: the
  // kept bytes as they are read (by blocks through our buffers, never by the
  // system's copy), then the cut tail up to the input's size, from memory,
  // since the scan has found it all filler. A stream passes every block as
  // it comes. In place, where nothing is copied, the kept prefix is read for
  // it before the cut. Not called on a dry run. May be empty.
  std::function<void(const unsigned char* data, std::size_t length)> copied;
  // When set, asked once every byte has passed through `copied`, before
  // the output is committed (or the input cut in place); false fails the
  // trim with Errc::not_settled, and nothing is written: the temporary file
  // goes, an input in place is left as it was. Not asked on a dry run. May
  // be empty.
  std::function<bool()> accept;
};
using TrimReport = FileReport;

// Trims `input` into `outputPath`. The output is written to a temporary
// file beside it and moved over the output path only once complete; on any
// failure the temporary file is removed and an existing output is left as it
// was. When the input is a file and both paths name it (by identity, not
// spelling) it is cut to the kept length in place, through the descriptor
// it was read by, and only when it did not change meanwhile. Only regular
// files are trimmed. For a stream, fileSize is the bytes read.
TrimReport TrimRom(const ImageSource& input, const std::string& outputPath, const TrimOptions& options);

// Restoring: a trimmed image padded with filler back to its cartridge size.

// The filler a restore appends when it is given none, from the last byte of
// the image (nothing: an empty file). A copy trimmed by the kept-length rule
// always reaches into the original's padding run, so it ends in that run's
// filler: its last byte when that is 0x00 or 0xFF, else 0xFF (a copy that
// ends in data, which no trim left).
constexpr unsigned char RestoreFiller(std::optional<unsigned char> lastByte) {
  return lastByte && IsFillerByte(*lastByte) ? *lastByte : 0xFF;
}

struct RestoreOptions : FileOptions {
  // The filler byte appended; nothing: the image's own, RestoreFiller of
  // its last byte (for a stream, the last byte it gives, before any padding).
  std::optional<unsigned char> fill;
  std::uint64_t size = 0;     // the size to restore to (say, from a DAT); 0: by the capacity rule
  // For a front end that works out the size and filler from the bytes
  // themselves (checksums looked up in a DAT) in the same read. When set,
  // every byte of the input passes through `copied` once, in order, as it is
  // copied to the temporary file (by blocks through our buffers, never by the
  // system's copy). May be empty.
  std::function<void(const unsigned char* data, std::size_t length)> copied;
  // When set, asked once the input is in the temporary file, before any
  // padding, with the size and filler planned (by `size` or the capacity
  // rule, and `fill`); it may change both. A size below the file fails with
  // EINVAL; false fails the restore with Errc::not_settled. Either way the
  // temporary file goes and nothing is written. The output's room is then
  // checked in two steps: for the file before the copy, for the padding
  // once settled. Not asked on a dry run, nor for an image already full in
  // place: nothing is read for those. May be empty.
  std::function<bool(std::uint64_t& size, unsigned char& fill)> settle;
};
struct RestoreReport : FileReport {
  bool alreadyFull = false;      // the input already is at its cartridge size
  bool copiedUnchanged = false;  // ...and was copied to the output as it is
  bool capacityUnknown = false;  // the capacity byte was no DS capacity: next power of two
  // The capacity byte names less than the file holds: next power of two.
  bool capacityBelowSize = false;
  // The filler appended (or that would be), once decided: the options', the
  // image's own, or the settle hook's.
  unsigned char fill = 0xFF;
};

// Pads `input` with the filler up to its cartridge size (or options.size:
// below the image's size fails with EINVAL, nothing left) into
// `outputPath` (a temporary file moved into place once complete; an input
// file itself is replaced the same way when both name one file). An input
// already at its cartridge size is left alone in place, and copied
// unchanged to another output. The output's file system must have room for
// the whole restored image before anything is written (else ENOSPC); with
// a `settle`, or for a stream, room for the image before the copy and for
// the padding before it is written.
RestoreReport RestoreRom(const ImageSource& input, const std::string& outputPath, const RestoreOptions& options);

// Inspecting: what an image is, and whether it is whole. Never writes.
enum class RomState {
  Full,       // at its cartridge capacity, and it can be trimmed
  Trimmed,    // already at its kept length
  Trimmable,  // longer than its kept length
  Short,      // ends before the used area its header declares: damaged, or cut by another tool
  NotImage,   // shorter than the DS header (kDsHeaderSize bytes): no image at all
};
// The names every face shows for a state ("full", "trimmed", "trimmable",
// "short", "not an image") and for a unit code ("DS", "DS + DSi", "DSi
// only", "unknown").
const char* RomStateName(RomState state);
const char* UnitName(unsigned unitCode);

struct InspectOptions : ProgressOptions {};
struct RomInfo : FileReport {  // resultSize: the kept length
  std::string title;      // 0x000, 12 bytes, without trailing NULs
  std::string gameCode;   // 0x00C, 4 bytes
  std::string makerCode;  // 0x010, 2 bytes
  unsigned unitCode = 0;  // 0x012
  unsigned romVersion = 0;     // 0x01E
  std::uint64_t capacity = 0;  // 128 KiB << byte 0x14; 0 when no DS capacity
  std::uint32_t usedSize = 0;     // 0x080
  std::uint32_t dsiUsedSize = 0;  // 0x210, for DSi titles (unit code 0x02, 0x03); else 0
  bool headerComplete = false;    // the file holds the whole checksummed header
  std::uint16_t headerCrc = 0;    // computed
  std::uint16_t storedCrc = 0;    // as the header holds it
  bool downloadPlaySignature = false;
  // The logo checksum: computed over 0x0C0-0x15B and as stored at 0x15C;
  // both 0 when the header is too short to hold them (logoComplete false).
  bool logoComplete = false;
  std::uint16_t logoCrc = 0;
  std::uint16_t storedLogoCrc = 0;
  // The secure area, read from the file (0x4000-0x7FFF). Its checksum is
  // computed only for an encrypted one (0 otherwise); the stored one is read
  // whenever the header holds it.
  SecureAreaState secureArea = SecureAreaState::Unknown;
  std::uint16_t secureAreaCrc = 0;
  std::uint16_t storedSecureAreaCrc = 0;
  // The file is larger than the cartridge its capacity byte names (never
  // for an unknown capacity).
  bool overdump = false;
  // The filler a restore given none would append: RestoreFiller of the
  // file's last byte.
  unsigned char restoreFill = 0xFF;
  RomState state = RomState::Short;
  // The banner the header points to (0x068), as ReadBanner reads it: its
  // titles and checksums, or why there is none (missing, short).
  Banner banner;
};

// Whether the logo checksum is that of a licensed cartridge: computed and
// stored agree, and are kLicensedLogoCrc.
bool LogoChecksumOk(const RomInfo& info);
// Whether an encrypted secure area's checksum agrees with the header.
bool SecureAreaChecksumOk(const RomInfo& info);

// Reads the header, the secure area and the banner, and scans the tail of
// `input` (a stream is read through).
RomInfo InspectRom(const ImageSource& input, const InspectOptions& options = {});

// Reading: the whole image once, in order, for a front end's checksums.
struct ReadOptions : ProgressOptions {};
struct ReadReport : FileReport {
  std::vector<unsigned char> header;  // the first kHeaderSize bytes (fewer for a shorter file)
};

// Hands every block of `input` to `sink`, from the start. Fails with
// Errc::file_changed when a file changes meanwhile.
ReadReport ReadRom(const ImageSource& input,
                   const std::function<void(const unsigned char* data, std::size_t length)>& sink,
                   const ReadOptions& options);

// Writing a small file whole (a list, a DAT): `content` goes to a temporary
// file beside `path` and is moved over it once complete, by the rules of
// every output. An existing file is kept (Errc::output_exists) unless
// replaceExisting, a write-protected one (Errc::write_protected) unless force too;
// a folder or device there is refused (Errc::not_regular_file). A dry run checks
// and writes nothing. resultSize: the bytes of `content`.
FileReport WriteWholeFile(const std::string& path, std::string_view content, const FileOptions& options);

}  // namespace vamu

#endif  // VAMU_ROM_TRIM_H
