// The one seam between the file operations and the operating system: reading
// the input, writing a temporary output, moving it into place, and cutting a
// file in place. One implementation per platform family (POSIX, Win32); the
// parts that do not depend on the system are in file_layer_common.cpp. Both
// keep the contract written here; where a system cannot, the comment says so.
//
// The temporary output (TempOutput) is always in one of two states:
//
//   - EMPTY: no file and no handle. A new object is empty, and so is every
//     object after Commit() or Discard(), whatever they returned.
//   - OPEN: Create() succeeded. A file named .romtrim-XXXXXXXX-N.tmp exists
//     beside the final path, readable and writable by its owner only, and
//     the object holds it open for writing. Write(), SystemCopy() and
//     CheckRoom() leave it OPEN, also when they fail.
//
// A Commit() that succeeds has moved the file to the final path under its
// final mode (and left the object EMPTY). A Create() that fails leaves the
// object EMPTY; Create() on an OPEN object first discards the earlier file.
// Discard() and the destructor remove an OPEN file and close its handle;
// a failed Commit() removes it too, except in the one case where the old
// output is already gone (a Windows replace that half failed): then the new
// content under its temporary name is the only copy, and it is left.
// Only a killed process leaves a temporary file behind otherwise.
//
// The input (InputFile) is opened for reading, may be reopened for writing
// for a cut in place, and is closed by CutTo(), Close() or the destructor.
// Protection lifted for a forced cut is put back on every one of them.
//
// Threads: objects are not shared between threads, but any number of them
// may be used on different threads at once. The layer keeps no process-wide
// state that a call changes: the umask is read once, the temporary-name
// counter is atomic, and the path encoding is set once before any work.
#ifndef VAMU_CORE_FILE_LAYER_H
#define VAMU_CORE_FILE_LAYER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <system_error>

#include "vamu/error.h"
#include "vamu/rom_trim.h"  // FileSeen

namespace file_layer {

// Every failure leaves its error (vamu/error.h) in an `error` argument: the
// system's errno value, or one of the core's own codes (vamu::Errc):
// not_regular_file (a folder, FIFO, device...), file_changed (size, time or
// identity changed while we worked on it), output_exists (an existing output
// that may not be replaced), write_protected (written only when forced).
using Error = std::error_code;
using vamu::Errc;

// What the system says a file is. Two ids are the same file only when both
// are known and equal: a Windows index of 0 is unknown.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t indexHigh = 0;  // the upper half of a 128-bit Windows id
  std::uint64_t index = 0;
  bool known = false;
  bool operator==(const FileId& o) const {
    return known && o.known && volume == o.volume && indexHigh == o.indexHigh && index == o.index;
  }
  bool operator!=(const FileId& o) const { return !(*this == o); }
};

// The size and the times of a file at one moment. The modification time
// can be set back by anyone who may write the file (touch -r, rsync -t);
// the status-change time cannot, and moves on every write, so that a
// same-size write shows in it. File systems that keep no such time (FAT,
// exFAT) leave it 0, and only size and modification time can tell there.
struct Stamp {
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // nanoseconds since the system's epoch
  std::int64_t changedNs = 0;   // POSIX st_ctime; Windows ChangeTime
  bool operator==(const Stamp& o) const {
    return size == o.size && modifiedNs == o.modifiedNs && changedNs == o.changedNs;
  }
  bool operator!=(const Stamp& o) const { return !(*this == o); }
};

// Two files seen at two moments are one file only when their ids are known
// and equal and their stamps agree too, because ids can repeat (cloned FAT
// cards, network and union file systems). A file whose system gives no id
// is never the same as anything: both layers decide by this alone.
inline bool SameFile(const FileId& a, const Stamp& sa, const FileId& b, const Stamp& sb) {
  return a == b && sa == sb;
}

// A file's id and stamp as the file operations' callers keep them.
vamu::FileSeen SeenAs(const FileId& id, const Stamp& stamp);

// What a path names right now.
enum class PathKind { Missing, Regular, Directory, Other, Unknown };

struct PathInfo {
  PathKind kind = PathKind::Unknown;
  FileId id;
  Stamp stamp;
  // A regular file without a write bit, or that this user may not write
  // (POSIX), or with the read-only attribute (Windows): refused as an
  // output and for a cut unless forced (Errc::write_protected), for every
  // user. A read-only mount is no protection of the file's: it fails with
  // EROFS when written, forced or not.
  bool writeProtected = false;
  Error error;  // why, when kind is Unknown
};

// Follows symbolic links, as the system follows them for this user.
PathInfo Inspect(const std::string& path);

// The buffer that reads of a file go into, on a page boundary of its own.
// The system copies the page cache into it a page at a time; into a buffer
// that starts where malloc puts a large block (16 bytes past a page), that
// copy ran several times slower on AMD processors (the measurement is in
// bench/RESULTS.md, "Figures behind the code's choices").
class ReadBlock {
 public:
  ReadBlock() = default;
  ReadBlock(const ReadBlock&) = delete;
  ReadBlock& operator=(const ReadBlock&) = delete;
  ~ReadBlock() { Free(); }

  // Makes the block `length` bytes long. Its bytes are undefined then: the
  // block is read into, not grown as a container is.
  void resize(std::size_t length) {
    if (length > capacity_) {
      Free();
      data_ = static_cast<unsigned char*>(::operator new[](length, std::align_val_t{kAlignment}));
      capacity_ = length;
    }
    size_ = length;
  }
  // Makes the block `length` bytes of `value`.
  void assign(std::size_t length, unsigned char value) {
    resize(length);
    std::memset(data_, value, length);
  }
  unsigned char* data() { return data_; }
  std::size_t size() const { return size_; }
  unsigned char operator[](std::size_t i) const { return data_[i]; }

 private:
  static constexpr std::size_t kAlignment = 4096;
  void Free() {
    if (data_) ::operator delete[](data_, std::align_val_t{kAlignment});
    data_ = nullptr;
    capacity_ = size_ = 0;
  }
  unsigned char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// A regular file open for reading, and for the cut in place for writing too.
// Every failure leaves its error in `error`.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens without blocking on FIFOs and devices and refuses anything that is
  // not a regular file (Errc::not_regular_file; EISDIR for a folder).
  bool Open(const std::string& path, Error& error);
  // Opens the same file again for reading and writing, through the path it
  // was opened by, for a cut in place. Fails with Errc::file_changed when the path
  // no longer names the file as it was opened. A write-protected file fails
  // with Errc::write_protected unless `force`. Forced, its owner's protection
  // (POSIX: the owner's write bit, through the descriptor held; Windows:
  // the read-only attribute) is lifted for the cut and put back when the
  // file is closed, on every outcome. A POSIX user who is neither the owner
  // nor root gets the system's refusal (EACCES), forced or not: no force
  // would let them through.
  bool ReopenForWriting(bool force, Error& error);
  std::uint64_t Size() const { return stamp_.size; }
  FileId Id() const { return id_; }
  Stamp OpenedStamp() const { return stamp_; }
  // The permission bits (POSIX st_mode & 07777; 0 where there are none).
  std::uint32_t Mode() const { return mode_; }
  // Reads exactly `length` bytes at `offset`; a read past the end (the file
  // got shorter) fails with Errc::file_changed.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t length, Error& error);
  // Fails with Errc::file_changed when the open file's stamp differs from the one
  // it had when opened, or the path names another file now.
  bool CheckUnchanged(Error& error);
  // Cuts the open file (reopened for writing) to `length` bytes, provided it
  // is unchanged since it was opened (else Errc::file_changed, and nothing is cut),
  // flushes it and closes it; a failed close is reported. The whole file is
  // locked for the check and the cut where the system grants a lock at once
  // (Windows: a lock every writer meets; POSIX: an advisory one, met only by
  // writers that lock too); without one the check guards all but that moment.
  bool CutTo(std::uint64_t length, Error& error);
  // Hint that the whole file will be read once, in order.
  void AdviseSequential();
  void Close();
  std::intptr_t NativeHandle() const { return handle_; }
  // The path the file was opened by.
  const std::string& Path() const { return path_; }

 private:
  std::intptr_t handle_ = -1;
  std::string path_;
  Stamp stamp_;
  FileId id_;
  std::uint32_t mode_ = 0;
  // A forced cut's lifted protection, put back on closing: the mode
  // (POSIX) or the attributes (Windows) the file had.
  bool protectionLifted_ = false;
  std::uint32_t protection_ = 0;
  Error PutProtectionBack();  // none, or why it failed
};

// How an output may be created.
struct OutputRules {
  // An existing file at the final path may be replaced. Without it, the
  // final move never replaces a file, even one that appears while we work
  // (Errc::output_exists then).
  bool replaceExisting = false;
  // A write-protected existing file may be replaced too.
  bool force = false;
  // The permission bits of a new output (as `cp` gives them: these less the
  // process's umask, 000 included). An existing output keeps its own.
  // Windows has no such bits and ignores them.
  std::uint32_t newMode = 0644;
};

// A new file created beside the final path, written in order, then either
// committed over the final path or discarded. It is created readable and
// writable by its owner only, and gets its final mode just before the move.
class TempOutput {
 public:
  TempOutput() = default;
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  ~TempOutput();  // discards when not committed

  // Fails with Errc::output_exists for an existing output that may not be replaced, and
  // with Errc::write_protected for a write-protected one that may not be forced.
  // An earlier temporary file of this object is discarded first.
  bool Create(const std::string& finalPath, const OutputRules& rules, Error& error);
  // Fails with ENOSPC when the temporary file's file system has no room for
  // `bytes` more. When the system cannot tell, it answers yes: the writes
  // will tell.
  bool CheckRoom(std::uint64_t bytes, Error& error);
  bool Write(const void* data, std::size_t length, Error& error);
  // Lets the system copy up to `length` bytes of `input`, from `offset` on,
  // to the end of this file without passing them through our buffers.
  // Returns how many it copied; fewer than asked (0 too) when it can't or
  // won't, and the caller then copies the rest itself, which also reports
  // any real fault on the right side.
  std::uint64_t SystemCopy(const InputFile& input, std::uint64_t offset, std::uint64_t length);
  // Closes and moves over the final path. When that replaces an existing
  // file, the new content is flushed to the disk first, so that a crash of
  // the machine cannot cost the old file without the new one in its place.
  bool Commit(Error& error);
  void Discard();
  // The id of the temporary file, and so of the output once committed.
  FileId Id() const { return id_; }

 private:
  std::intptr_t handle_ = -1;
  std::string tempPath_;
  std::string finalPath_;  // where the move goes (POSIX: final links followed)
  OutputRules rules_;
  bool replacing_ = false;  // the final path named a file when we began
  std::uint32_t finalMode_ = 0;
  std::uint32_t finalOwner_ = 0, finalGroup_ = 0;
  FileId id_;
};

// Paths are spelt in UTF-8 (true) or, on Windows, in the ANSI code page
// (false, the default). POSIX paths are bytes either way. Process-wide: set
// once, before any work starts (vamu::SetPathEncoding calls it).
void SetUtf8Paths(bool utf8);

// ---- Shared by both implementations (file_layer_common.cpp) ----

// The folder part of a path, with its separator ("" for a bare name).
// `separators` lists the characters that end a folder name.
std::string FolderOf(const std::string& path, const char* separators);

// The temporary-name loop: calls `tryCreate` with fresh names beside the
// final path (folder + ".romtrim-XXXXXXXX-N.tmp", unique to this process and
// moment) until it returns anything but EEXIST; gives up with EEXIST after
// kTempNameAttempts. `tryCreate` returns 0 once it has made the file. On
// success `created` holds the path it made. Safe from several threads.
int CreateUniqueTemp(const std::string& folder, std::uint32_t processSeed,
                     const std::function<int(const std::string&)>& tryCreate, std::string& created);

constexpr unsigned kTempNameAttempts = 100;

}  // namespace file_layer

#endif  // VAMU_CORE_FILE_LAYER_H
