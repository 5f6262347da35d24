// Vamu ROM Trimmer: DAT files of known-good dumps (Logiqx XML and
// clrmamepro text). Pure C++17; no output, no exits, no exceptions leave it.
// Every result is a value, every problem a code or a text held as data,
// which a front end turns into its own words.
#ifndef VAMU_DAT_H
#define VAMU_DAT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <string_view>
#include <vector>

#include "vamu/digest.h"

namespace vamu {

enum class DatForm { Unknown, LogiqxXml, ClrmameproText };

// One dump listed in a DAT: a <rom> of a <game> (XML) or a rom ( ... ) of a
// game ( ... ) (text). Every entry kept has all of size, CRC-32, MD5 and SHA-1.
struct DatEntry {
  std::string name;     // the game's name, e.g. "Brave (USA) (En,Fr,Es)"
  std::string romName;  // the rom's file name, e.g. "Brave (USA) (En,Fr,Es).nds"
  std::string serial;   // as the DAT gives it (the rom's, else the game's); may be empty
  std::uint64_t size = 0;
  Digests digests;
  // The digests as the DAT spells them (the case kept), and the rom's status
  // ("verified", "baddump"...; empty when not given): what a DAT written from
  // these entries gives back. Entries made otherwise may leave the digests'
  // text empty.
  std::string crcText;
  std::string md5Text;
  std::string sha1Text;
  std::string status;
  std::size_t line = 0;  // line of the rom in the DAT, counted from 1
  // Which game of the DAT lists the rom, counted from 0 in the DAT's order
  // (every game counts, one passed over too): the roms of one game share it,
  // and games of one name (betas told apart by an id) do not.
  std::size_t gameIndex = 0;
};

// An entry of a DAT that was passed over; the rest of the file still reads.
// The entry's name and the value at fault are held as the DAT gives them,
// whole, apart from the words, so that a front end can quote them its own way
// (they come from the internet, and may hold any byte).
struct DatWarning {
  std::size_t line = 0;  // counted from 1
  std::string entry;     // the game's name, else the rom's; empty when it has neither
  std::string field;     // "size", "CRC-32", "MD5" or "SHA-1"; empty when no rom is listed
  std::string value;     // the field's value; empty when the field is missing
  // What is wrong, with nothing of the DAT in it: "it has no size" and
  // "it lists no rom", or for a value "is not 8 hex digits".
  std::string reason;
};

// The warning in words, each name and value from the DAT passed through
// `quote`: "entry 'X' skipped: its CRC-32 '12G4' is not 8 hex digits".
std::string DescribeDatWarning(const DatWarning& warning,
                               const std::function<std::string(const std::string&)>& quote);

enum class DatStatus {
  Ok,           // entries (possibly with warnings) are in the result
  OpenFailed,   // the file does not open (readError tells why)
  ReadFailed,   // a read failed, or the file is too large to be a DAT (readError tells which)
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
  std::error_code readError;  // for OpenFailed and ReadFailed (EFBIG: too large)
};

// Largest DAT file read; real ones are a few megabytes.
constexpr std::uint64_t kMaxDatFileSize = std::uint64_t{256} << 20;

// Reads a DAT file of either form, told apart by its content. A front end
// reports a Malformed file as, say, "romtrim: 'PATH': line N: ERROR".
DatFile ReadDatFile(const std::string& path);

// The same, from content already in memory.
DatFile ParseDat(std::string_view content);

// A DAT's bytes gathered block by block, as a file, an archive's member or a
// gzip stream gives them, and read once all are in. A DAT that grows past
// kMaxDatFileSize is refused at the block that takes it there, so that no
// more than the limit is ever held.
class DatContent {
 public:
  // Takes in the next block. False, and nothing more is taken, once the DAT
  // passes kMaxDatFileSize (error() is then EFBIG) or memory runs out (ENOMEM).
  bool Append(const void* data, std::size_t length);
  std::error_code error() const { return error_; }
  // ParseDat of the bytes taken in, or for an error() a ReadFailed file with
  // that code. The bytes are let go.
  DatFile Read();

 private:
  std::string bytes_;
  std::error_code error_;
};

}  // namespace vamu

#endif  // VAMU_DAT_H
