// The archive reader over libarchive: its zip reader (the seekable one,
// which takes the sizes and names from the central directory) and its 7z
// reader, fed from the file layer's InputFile through read, skip and seek
// callbacks. libarchive says what went wrong in words only; the codes are
// told apart here, in one place (CodeOfFailure).
#include "archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "file_layer.h"

namespace archive_reader {

namespace {

constexpr unsigned char kZipSignature[] = {'P', 'K', 3, 4};
constexpr unsigned char kSevenZipSignature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// What each read of the archive file asks for: libarchive's read-ahead
// works within this, so it bounds the reader's own buffering.
constexpr std::size_t kReadBlock = 256 * 1024;

bool Contains(const char* text, const char* part) { return text && std::strstr(text, part); }

// libarchive's zip names of methods, spelt as people know them.
std::string ZipMethodName(const char* formatName) {
  // "ZIP 2.0 (deflation)": the method is in the parentheses.
  const char* open = formatName ? std::strchr(formatName, '(') : nullptr;
  const char* close = open ? std::strchr(open, ')') : nullptr;
  if (!close) return "";
  std::string name(open + 1, close);
  static const std::map<std::string, std::string> known = {
      {"uncompressed", "stored"}, {"deflation", "deflate"}, {"deflation-64-bit", "deflate64"},
      {"bzip", "bzip2"},          {"ppmd-1", "ppmd"}};
  auto found = known.find(name);
  return found == known.end() ? name : found->second;
}

// The 7z reader names a codec it can't unpack by its id ("Unknown codec
// ID: 40109"); the ids of 7-Zip's own methods are given their names.
std::string SevenZipMethodName(const char* message) {
  const char* id = message ? std::strstr(message, "codec ID: ") : nullptr;
  if (!id) return "";
  unsigned long value = std::strtoul(id + 10, nullptr, 16);
  static const std::map<unsigned long, const char*> known = {
      {0x040109, "deflate64"}, {0x04F71101, "zstd"}, {0x04F71102, "brotli"},
      {0x04F71104, "lz4"},     {0x04F71105, "lz5"},  {0x04F71106, "lizard"},
      {0x030401, "ppmd"},      {0x21, "lzma2"},      {0x030101, "lzma"},
      {0x03, "delta"},         {0x03030103, "bcj"},  {0x0303011B, "bcj2"},
      {0x03030205, "ppc"},     {0x03030401, "ia64"}, {0x03030501, "arm"},
      {0x03030701, "armt"},    {0x03030805, "sparc"}};
  auto found = known.find(value);
  if (found != known.end()) return found->second;
  char text[32];
  std::snprintf(text, sizeof text, "codec 0x%lX", value);
  return text;
}

}  // namespace

namespace {

class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "archive"; }
  std::string message(int code) const override {
    switch (static_cast<Errc>(code)) {
      case Errc::not_archive: return "not a .zip or .7z archive";
      case Errc::corrupt: return "corrupt or truncated archive";
      case Errc::encrypted: return "encrypted members are not supported";
      case Errc::unsupported_method: return "unsupported compression method";
      case Errc::crc_mismatch: return "CRC mismatch; not kept";
      case Errc::too_large: return "unpacks to more than it declares; stopped, nothing kept";
      case Errc::unsafe_name: return "unsafe member name";
      case Errc::link: return "a link, not an image";
      case Errc::folder: return "a folder, not an image";
      case Errc::not_regular: return "not a regular member";
      case Errc::duplicate_name: return "two members of one name";
      case Errc::no_such_member: return "no such member";
      case Errc::sink_failed: return "write failed";
    }
    return "unknown error " + std::to_string(code);
  }
};

}  // namespace

const std::error_category& ArchiveCategory() {
  static const Category category;
  return category;
}

std::error_code make_error_code(Errc code) { return {static_cast<int>(code), ArchiveCategory()}; }

Signature SignatureOf(const unsigned char* data, std::size_t length) {
  if (length >= sizeof kZipSignature && std::memcmp(data, kZipSignature, sizeof kZipSignature) == 0)
    return Signature::Zip;
  if (length >= sizeof kSevenZipSignature &&
      std::memcmp(data, kSevenZipSignature, sizeof kSevenZipSignature) == 0)
    return Signature::SevenZip;
  return Signature::None;
}

std::string LastPart(const std::string& path, bool& unsafe) {
  unsafe = path.empty() || path[0] == '/' ||
           (path.size() >= 2 && path[1] == ':' &&
            ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')));
  std::string part;
  // A drive letter is no part of the name.
  std::size_t start = unsafe && path.size() >= 2 && path[1] == ':' ? 2 : 0;
  for (std::size_t i = start; i <= path.size(); ++i) {
    unsigned char c = i < path.size() ? static_cast<unsigned char>(path[i]) : '/';
    if (c < 0x20 || c == 0x7F || c == '\\') unsafe = true;
    if (c != '/' && c != '\\') continue;
    std::string piece = path.substr(start, i - start);
    if (piece == "..") unsafe = true;
    // A folder's trailing separator leaves its own name as the last part.
    if (!piece.empty()) part = piece;
    start = i + 1;
  }
  if (part == "." || part == "..") part.clear();
  return part;
}

Error MemberProblem(const Member& member) {
  switch (member.kind) {
    case MemberKind::Folder: return Errc::folder;
    case MemberKind::Link: return Errc::link;
    case MemberKind::Other: return Errc::not_regular;
    case MemberKind::Regular: break;
  }
  if (member.encrypted) return Errc::encrypted;
  if (member.unsafeName || member.name.empty()) return Errc::unsafe_name;
  if (member.duplicate) return Errc::duplicate_name;
  if (member.sizeKnown && member.size > kMaxMemberSize) return Errc::too_large;
  return {};
}

namespace {

// The codes that say a member's own data can't be unpacked, as against the
// archive file's (an I/O error, vamu::Errc::file_changed) or the caller's (a stop, a sink
// that refused).
bool IsDataFailure(const Error& error) {
  return error == Errc::corrupt || error == Errc::crc_mismatch || error == Errc::encrypted ||
         error == Errc::unsupported_method || error == Errc::too_large;
}

}  // namespace

struct Archive::State {
  file_layer::InputFile file;
  Signature kind = Signature::None;
  std::vector<Member> members;
  std::string detail;
  // The callbacks' side: where libarchive is in the file, the block it was
  // given last, and the file layer's error when a read failed.
  std::uint64_t position = 0;
  file_layer::ReadBlock block;
  Error ioError;
  struct archive* handle = nullptr;
  // The open reader's place. It has given the headers of the members before
  // `next`; the data of the last of them (next - 1) is read `pendingDone`
  // bytes into, and to its end unless `pending`.
  std::size_t next = 0;
  bool pending = false;
  std::uint64_t pendingDone = 0;
  // Members whose data could not be unpacked (or is encrypted, or declares
  // more than kMaxMemberSize): passed by libarchive's skip, as nothing else
  // gets past them. The skip is never
  // asked of a member that unpacks, because the 7z reader's skip fails the
  // member after one whose size is a multiple of 64 KiB (its buffer's
  // size): the data of every other member passed is read and discarded.
  std::vector<bool> passBySkip;

  ~State() { CloseHandle(); }

  void CloseHandle() {
    if (handle) archive_read_free(handle);
    handle = nullptr;
    next = 0;
    pending = false;
    pendingDone = 0;
  }

  static la_ssize_t Read(struct archive* a, void* data, const void** buffer) {
    auto* self = static_cast<State*>(data);
    std::uint64_t left = self->file.Size() - std::min(self->position, self->file.Size());
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(left, self->block.size()));
    *buffer = self->block.data();
    if (length == 0) return 0;
    Error error;
    if (!self->file.ReadAt(self->position, self->block.data(), length, error)) {
      self->ioError = error;
      archive_set_error(a, error.category() == std::generic_category() ? error.value() : EIO,
                        "reading the archive failed");
      return -1;
    }
    self->position += length;
    return static_cast<la_ssize_t>(length);
  }

  static la_int64_t Skip(struct archive*, void* data, la_int64_t request) {
    auto* self = static_cast<State*>(data);
    if (request <= 0) return 0;
    std::uint64_t left = self->file.Size() - std::min(self->position, self->file.Size());
    std::uint64_t step = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(request));
    self->position += step;
    return static_cast<la_int64_t>(step);
  }

  static la_int64_t Seek(struct archive* a, void* data, la_int64_t offset, int whence) {
    auto* self = static_cast<State*>(data);
    la_int64_t base = whence == SEEK_SET   ? 0
                      : whence == SEEK_CUR ? static_cast<la_int64_t>(self->position)
                                           : static_cast<la_int64_t>(self->file.Size());
    la_int64_t target = base + offset;
    if (target < 0) {
      archive_set_error(a, EINVAL, "seek before the start of the archive");
      return ARCHIVE_FATAL;
    }
    self->position = static_cast<std::uint64_t>(target);
    return target;
  }

  // A fresh libarchive reader at the start of the file.
  bool StartReading(Error& error) {
    CloseHandle();
    position = 0;
    ioError.clear();
    block.resize(kReadBlock);
    handle = archive_read_new();
    if (!handle) {
      error = vamu::ErrnoError(ENOMEM);
      return false;
    }
    if (kind == Signature::Zip)
      archive_read_support_format_zip_seekable(handle);
    else
      archive_read_support_format_7zip(handle);
    archive_read_set_callback_data(handle, this);
    archive_read_set_read_callback(handle, &State::Read);
    archive_read_set_skip_callback(handle, &State::Skip);
    archive_read_set_seek_callback(handle, &State::Seek);
    if (archive_read_open1(handle) != ARCHIVE_OK) return Failed(Errc::corrupt, error);
    return true;
  }

  // The code of libarchive's last failure: the file layer's when reading the
  // file failed, else what the library's words say, else `fallback`.
  Error CodeOfFailure(Errc fallback) {
    const char* message = handle ? archive_error_string(handle) : nullptr;
    detail = message ? message : "";
    if (ioError) return ioError;
    if (handle && archive_errno(handle) == ENOMEM) return vamu::ErrnoError(ENOMEM);
    if (Contains(message, "bad CRC")) return Errc::crc_mismatch;
    if (Contains(message, "ncrypt") || Contains(message, "assphrase")) return Errc::encrypted;
    if (Contains(message, "Unsupported ZIP compression method") || Contains(message, "codec ID") ||
        Contains(message, "compression not supported") || Contains(message, "Unsupported"))
      return Errc::unsupported_method;
    return fallback;
  }

  bool Failed(Errc fallback, Error& error) {
    error = CodeOfFailure(fallback);
    CloseHandle();
    return false;
  }

  // The next member's header, or false at the end (error 0) or on a failure.
  bool NextHeader(struct archive_entry*& entry, Error& error) {
    int result = archive_read_next_header(handle, &entry);
    if (result == ARCHIVE_EOF) {
      error.clear();
      return false;
    }
    // A warning (a name that does not convert, say) still gives the header.
    if (result == ARCHIVE_OK || result == ARCHIVE_WARN) return true;
    return Failed(Errc::corrupt, error);
  }

  Member Describe(struct archive_entry* entry, std::size_t index) {
    Member m;
    m.index = index;
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* raw = utf8 ? utf8 : archive_entry_pathname(entry);
    m.path = raw ? raw : "";
    m.name = LastPart(m.path, m.unsafeName);
    if (archive_entry_hardlink(entry) || archive_entry_filetype(entry) == AE_IFLNK)
      m.kind = MemberKind::Link;
    else if (archive_entry_filetype(entry) == AE_IFDIR)
      m.kind = MemberKind::Folder;
    else if (archive_entry_filetype(entry) != AE_IFREG)
      m.kind = MemberKind::Other;
    m.sizeKnown = archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) >= 0;
    if (m.sizeKnown) m.size = static_cast<std::uint64_t>(archive_entry_size(entry));
    m.encrypted = archive_entry_is_encrypted(entry) != 0;
    if (kind == Signature::Zip) m.method = ZipMethodName(archive_format_name(handle));
    return m;
  }

  // The listing reads the headers alone. The 7z reader's skip in this pass
  // only counts the bytes passed (nothing is unpacked until data is read),
  // so it is not hurt by the fault that keeps the skip out of the reads.
  bool List(Error& error) {
    if (!StartReading(error)) return false;
    struct archive_entry* entry = nullptr;
    while (NextHeader(entry, error)) members.push_back(Describe(entry, members.size()));
    if (error) return false;
    // A 7z whose header is encrypted fails above; one whose data is
    // encrypted says so of each member.
    std::map<std::string, std::size_t> seen;
    for (Member& m : members) {
      auto [at, fresh] = seen.emplace(m.path, m.index);
      if (!fresh) m.duplicate = members[at->second].duplicate = true;
    }
    CloseHandle();
    // What can't be unpacked, or only to more than any member may be, is
    // skipped from the start.
    passBySkip.assign(members.size(), false);
    for (const Member& m : members)
      passBySkip[m.index] = m.encrypted || (m.sizeKnown && m.size > kMaxMemberSize);
    return true;
  }

  // Moves the reader to the header of member `next`, which must be the one
  // the listing saw there: the same path, and the same size when known.
  bool Advance(Error& error) {
    struct archive_entry* entry = nullptr;
    if (!NextHeader(entry, error)) {
      // The archive held this member when it was listed.
      if (!error) {
        detail = "the archive holds fewer members than when it was listed";
        error = vamu::Errc::file_changed;
        CloseHandle();
      }
      return false;
    }
    const Member& listed = members[next];
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* raw = utf8 ? utf8 : archive_entry_pathname(entry);
    const bool sizeSet = archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) >= 0;
    if ((raw ? raw : "") != listed.path ||
        (listed.sizeKnown && (!sizeSet || static_cast<std::uint64_t>(archive_entry_size(entry)) != listed.size))) {
      detail = "the member is not the one listed";
      error = vamu::Errc::file_changed;
      CloseHandle();
      return false;
    }
    ++next;
    pending = true;
    pendingDone = 0;
    return true;
  }

  // Unpacks the rest of the data of member next - 1, handing it to the sink
  // when `deliver` (else it is dropped, a block at a time), to its end:
  // until libarchive says the member ends, so that the next header is read
  // with nothing left to skip. A stop or a refusing sink leaves the reader
  // where it is, to go on from there; any other failure closes it.
  bool Pump(const ReadCallbacks& callbacks, bool deliver, Error& error) {
    const Member& member = members[next - 1];
    const std::uint64_t limit = member.sizeKnown ? member.size : kMaxMemberSize;
    for (;;) {
      if (callbacks.stopRequested && callbacks.stopRequested()) {
        detail.clear();
        error = vamu::ErrnoError(EINTR);
        return false;
      }
      const void* data = nullptr;
      std::size_t length = 0;
      la_int64_t offset = 0;
      int result = archive_read_data_block(handle, &data, &length, &offset);
      if (result == ARCHIVE_EOF) break;
      // The zip and 7z readers report a wrong CRC (and sizes that disagree)
      // as a warning at the member's end: data that is not right.
      if (result != ARCHIVE_OK) return Failed(Errc::corrupt, error);
      if (offset < 0 || static_cast<std::uint64_t>(offset) != pendingDone) return Failed(Errc::corrupt, error);
      if (length > limit - pendingDone) {
        // The rest may be a bomb's: it is not unpacked to get past it.
        CloseHandle();
        detail.clear();
        error = Errc::too_large;
        return false;
      }
      pendingDone += length;
      if (deliver && length) {
        Error sinkError;
        if (callbacks.sink && !callbacks.sink(static_cast<const unsigned char*>(data), length, sinkError)) {
          detail.clear();
          error = sinkError ? sinkError : make_error_code(Errc::sink_failed);
          return false;
        }
      }
      if (deliver && callbacks.progress) callbacks.progress(pendingDone, member.sizeKnown ? member.size : 0);
    }
    pending = false;
    if (member.sizeKnown && pendingDone != member.size) {
      detail = "unpacked to fewer bytes than the archive says";
      error = Errc::corrupt;
      CloseHandle();
      return false;
    }
    return true;
  }

  // Gets the reader to the header of member `index`: on from where it is
  // when that is before it, else from the start of the file. The members
  // between are read through. One whose data fails to unpack is marked to
  // be skipped, and the way there is begun again (once for each such
  // member), so that a bad member costs only itself.
  bool Reach(std::size_t index, const ReadCallbacks& callbacks, Error& error) {
    for (;;) {
      if ((!handle || index < next) && !StartReading(error)) return false;
      bool again = false;
      while (!again && next <= index) {
        if (next > 0 && pending && !passBySkip[next - 1]) {
          const std::size_t passing = next - 1;
          if (!Pump(callbacks, false, error)) {
            if (!IsDataFailure(error)) return false;
            if (error == Errc::unsupported_method && members[passing].method.empty())
              members[passing].method = SevenZipMethodName(detail.c_str());
            passBySkip[passing] = true;
            CloseHandle();
            detail.clear();
            again = true;
            continue;
          }
        }
        if (!Advance(error)) return false;
      }
      if (!again) return true;
    }
  }
};

Archive::Archive() : state_(new State) {}
Archive::~Archive() = default;

bool Archive::Open(const std::string& path, Error& error) {
  State& s = *state_;
  s.CloseHandle();
  s.members.clear();
  s.passBySkip.clear();
  s.detail.clear();
  s.file.Close();
  if (!s.file.Open(path, error)) return false;
  unsigned char head[sizeof kSevenZipSignature] = {};
  std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(s.file.Size(), sizeof head));
  if (length && !s.file.ReadAt(0, head, length, error)) return false;
  s.kind = SignatureOf(head, length);
  if (s.kind == Signature::None) {
    error = Errc::not_archive;
    return false;
  }
  s.file.AdviseSequential();
  return s.List(error);
}

Signature Archive::Kind() const { return state_->kind; }
const std::vector<Member>& Archive::Members() const { return state_->members; }
const std::string& Archive::Detail() const { return state_->detail; }
file_layer::FileId Archive::FileIdentity() const { return state_->file.Id(); }
file_layer::Stamp Archive::FileStamp() const { return state_->file.OpenedStamp(); }

vamu::FileSeen Archive::Seen() const { return file_layer::SeenAs(FileIdentity(), FileStamp()); }

bool Archive::MemberStream(std::size_t index, const std::string& path, bool sizeKnown, std::uint64_t size,
                           vamu::ImageStream& stream, std::string& method, Error& error) {
  const std::vector<Member>& members = state_->members;
  if (index >= members.size() || members[index].path != path || members[index].sizeKnown != sizeKnown ||
      members[index].size != size) {
    error = vamu::Errc::changed_since_seen;
    return false;
  }
  stream.declaredSize = sizeKnown ? size : 0;
  method = members[index].method;
  stream.read = [this, index, &method](const vamu::BlockSink& sink, Error& readError) {
    ReadCallbacks callbacks;
    callbacks.sink = sink;
    const bool read = ReadMember(index, callbacks, readError);
    method = state_->members[index].method;
    return read;
  };
  return true;
}

bool Archive::ReadMember(std::size_t index, const ReadCallbacks& callbacks, Error& error) {
  State& s = *state_;
  s.detail.clear();
  if (index >= s.members.size()) {
    error = Errc::no_such_member;
    return false;
  }
  if (const Error problem = MemberProblem(s.members[index])) {
    error = problem;
    return false;
  }
  if (!s.Reach(index, callbacks, error)) return false;
  if (!s.Pump(callbacks, true, error)) {
    Member& member = s.members[index];
    if (error == Errc::unsupported_method && member.method.empty()) member.method = SevenZipMethodName(s.detail.c_str());
    // Getting past it later skips what can't be unpacked.
    if (IsDataFailure(error)) s.passBySkip[index] = true;
    return false;
  }
  if (s.file.CheckUnchanged(error)) return true;
  s.CloseHandle();
  return false;
}

}  // namespace archive_reader
