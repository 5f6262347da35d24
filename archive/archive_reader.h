// Reading the members of a .zip or .7z archive, forward, one block at a
// time: the archive counterpart of the file layer's InputFile, in the same
// style (an outcome, an errno code or one of the codes below, no exceptions,
// nothing printed). The archive file itself is read through the file layer.
//
// An archive is read once, from its start to its end: the members in the
// order the archive holds them cost one pass over it, which a solid 7z (one
// compressed stream for many members) needs, since each member's bytes
// follow the unpacking of every member before it.
//
// Only romtrim links this (romtrim_archive, over libarchive); the core and
// the dialog program do not.
#ifndef VAMU_ARCHIVE_ARCHIVE_READER_H
#define VAMU_ARCHIVE_ARCHIVE_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "file_layer.h"
#include "vamu/rom_stream.h"
#include "vamu/rom_trim.h"

namespace archive_reader {

// Why a read failed: the system's errno value, the file layer's (vamu::Errc:
// not_regular_file, file_changed) from reading the archive file, or the
// reader's own below, in its category (ArchiveCategory()), each with its
// words in message().
enum class Errc {
  not_archive = 1,     // neither a zip (PK\3\4) nor a 7z signature
  corrupt,             // corrupt or truncated archive, or member data
  encrypted,           // an encrypted member (or an encrypted 7z header)
  unsupported_method,  // a compression method we can't unpack (Member::method names it)
  crc_mismatch,        // the unpacked data's CRC-32 differs from the stored one
  too_large,           // unpacks past its declared size, or past kMaxMemberSize
  unsafe_name,         // ../, an absolute path, a drive letter, a backslash, a control character
  link,                // a symbolic or hard link
  folder,              // a folder entry
  not_regular,         // any other entry that is not a regular file
  duplicate_name,      // another member has the same name
  no_such_member,      // an index past the last member
  sink_failed,         // the sink refused a block without saying why
};
const std::error_category& ArchiveCategory();
std::error_code make_error_code(Errc code);
using Error = std::error_code;

// No member is read past this many bytes (4 GiB), whatever it declares.
constexpr std::uint64_t kMaxMemberSize = std::uint64_t{1} << 32;

enum class MemberKind { Regular, Folder, Link, Other };

struct Member {
  std::size_t index = 0;
  std::string path;          // the name as the archive spells it (UTF-8 where it says so)
  std::string name;          // its last part: what an output of it may be called ("" when none)
  bool unsafeName = false;   // the path climbs out, is absolute, or holds a backslash or control character
  MemberKind kind = MemberKind::Regular;
  bool sizeKnown = false;
  std::uint64_t size = 0;    // the declared (unpacked) size, when known
  bool encrypted = false;
  bool duplicate = false;    // another member has the same path
  // The compression method's name ("stored", "deflate", "bzip2", "lzma",
  // "xz", "zstd", ... for zip members); "" while the archive has not told
  // (7z says it only when the member is read).
  std::string method;
};

// What reading a member tells the caller. The sink gets the member's bytes
// in order, in blocks of a bounded size; it returns false to fail the read
// (with an errno code in `error`, or 0 for Errc::sink_failed).
struct ReadCallbacks {
  std::function<bool(const unsigned char* data, std::size_t length, Error& error)> sink;
  // After each block: bytes unpacked so far, and the declared size (0 when unknown).
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  // Asked between blocks; a stopped read fails with EINTR.
  std::function<bool()> stopRequested;
};

// Whether the first bytes of a file are a zip's or a 7z's signature.
enum class Signature { None, Zip, SevenZip };
Signature SignatureOf(const unsigned char* data, std::size_t length);

// The last part of an archive path, and whether the path is unsafe to use
// as one (see Errc::unsafe_name). Names "." and ".." have no last part.
std::string LastPart(const std::string& path, bool& unsafe);

// Why a member can't be read as an image (one of the codes above), or 0.
Error MemberProblem(const Member& member);

class Archive {
 public:
  Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive();

  // Opens the file at `path` (through the file layer: a regular file only),
  // checks its signature and lists its members, in one pass over their
  // headers. Fails with Errc::not_archive, Errc::corrupt, Errc::encrypted (an
  // encrypted 7z header), or the file layer's errors.
  bool Open(const std::string& path, Error& error);
  Signature Kind() const;
  const std::vector<Member>& Members() const;
  // The archive file as Open found it, for a caller to tell it from a file
  // that took its place since (file_layer::SameFile).
  file_layer::FileId FileIdentity() const;
  file_layer::Stamp FileStamp() const;
  // The same, as the file operations see a file (vamu::SameAsSeen).
  vamu::FileSeen Seen() const;

  // Member `index` as a stream for the file operations (vamu/rom_stream.h),
  // each read of it unpacked by ReadMember, when it is the member a listing
  // saw at that place: the same `path`, and the same size (`sizeKnown`,
  // `size`); else false with vamu::Errc::changed_since_seen. `method` takes the
  // member's method, again after each read (7z tells it only then); it and
  // the archive must outlive the stream.
  bool MemberStream(std::size_t index, const std::string& path, bool sizeKnown, std::uint64_t size,
                    vamu::ImageStream& stream, std::string& method, Error& error);

  // Unpacks member `index` into the callbacks' sink, from its first byte to
  // its last, once. Refuses a member with a MemberProblem.
  //
  // The reader stays open between calls, after the last member read. A
  // member further on is reached from there: the members between are
  // unpacked and their bytes dropped (a stop is asked between their blocks
  // too). A member at or before the last one read starts a new pass from
  // the archive's beginning. So reading the members in order unpacks the
  // archive once; reading them backwards unpacks it once per member. A
  // member passed that fails to unpack (or is encrypted) is skipped over
  // instead, at the cost of one new pass, so that it fails alone.
  //
  // Fails with Errc::too_large as soon as the data passes its declared size
  // (or kMaxMemberSize), with Errc::crc_mismatch when the whole of it is there
  // but its CRC-32 is wrong, and with vamu::Errc::file_changed when the
  // archive file changed since Open, or holds another member (by path or
  // declared size) where the listing saw this one. A stop fails with EINTR.
  // Whatever failed, the sink may have had part of the data: the caller
  // discards what it made of it.
  bool ReadMember(std::size_t index, const ReadCallbacks& callbacks, Error& error);

  // The library's own words for the last failure ("" when it gave none).
  const std::string& Detail() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace archive_reader

namespace std {
template <>
struct is_error_code_enum<archive_reader::Errc> : true_type {};
}  // namespace std

#endif  // VAMU_ARCHIVE_ARCHIVE_READER_H
