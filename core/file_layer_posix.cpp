// File layer for POSIX systems. The Linux-only extras (the kernel's copy,
// read-ahead hints, the no-replace rename) are left out in a portable build.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "file_layer.h"

#if defined(__linux__) && !(defined(VAMU_PORTABLE_POSIX) && VAMU_PORTABLE_POSIX)
#define VAMU_LINUX_EXTRAS 1
#else
#define VAMU_LINUX_EXTRAS 0
#endif

namespace file_layer {

namespace {

int AsFd(std::intptr_t h) { return static_cast<int>(h); }

FileId IdOf(const struct stat& st) {
  FileId id;
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.index = static_cast<std::uint64_t>(st.st_ino);
  id.known = true;
  return id;
}

std::int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

Stamp StampOf(const struct stat& st) {
  Stamp stamp;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
#if defined(__APPLE__)
  stamp.modifiedNs = Nanoseconds(st.st_mtimespec);
  stamp.changedNs = Nanoseconds(st.st_ctimespec);
#else
  stamp.modifiedNs = Nanoseconds(st.st_mtim);
  stamp.changedNs = Nanoseconds(st.st_ctim);
#endif
  return stamp;
}

PathKind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return PathKind::Regular;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  return PathKind::Other;
}

// A file that may not be written: none for this user, or no write bit at
// all (which root would ignore). A read-only mount (EROFS) is the mount's
// doing, not the file's: no --force gets past it, and writing says so.
bool IsWriteProtected(const std::string& path, const struct stat& st) {
  if (::access(path.c_str(), W_OK) != 0) return errno == EACCES;
  return (st.st_mode & 0222) == 0;
}

int CloseFd(int fd) {
  int r = ::close(fd);
  return (r == 0 || errno == EINTR) ? 0 : errno;
}

// Writes all of `length` bytes, going on after partial writes.
bool WriteAll(int fd, const unsigned char* p, std::size_t length, Error& error) {
  while (length > 0) {
    ssize_t n = ::write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = vamu::ErrnoError(errno);
      return false;
    }
    if (n == 0) {
      error = vamu::ErrnoError(EIO);
      return false;
    }
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SyncFd(int fd, Error& error) {
#if defined(__APPLE__)
  if (::fsync(fd) != 0) {
#else
  if (::fdatasync(fd) != 0) {
#endif
    error = vamu::ErrnoError(errno);
    return false;
  }
  return true;
}

std::string Folder(const std::string& path) { return FolderOf(path, "/"); }

// The file that writing to `path` reaches. Symbolic links at its end are
// followed only as far as the system follows them for this user (so that
// fs.protected_symlinks and the like hold): the system's own stat decides,
// and only a link it would follow is then read, to name a file that does
// not exist yet.
bool WriteTarget(const std::string& path, std::string& target, Error& error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      error = vamu::ErrnoError(errno);
      return false;
    }
    target = path;  // a new file; a missing folder shows when it is made
    return true;
  }
  if (!S_ISLNK(st.st_mode)) {
    target = path;
    return true;
  }
  if (::stat(path.c_str(), &st) == 0) {
    // The system follows the link to a file that exists: that file is the
    // target, by its own name.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
      error = vamu::ErrnoError(errno);
      return false;
    }
    target = resolved;
    std::free(resolved);
    return true;
  }
  if (errno != ENOENT) {  // refused (EACCES), a loop (ELOOP)...
    error = vamu::ErrnoError(errno);
    return false;
  }
  // The system followed every link and found nothing at the end: the new
  // file goes where the last link points.
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        error = vamu::ErrnoError(errno);
        return false;
      }
      target = current;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      target = current;
      return true;
    }
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), &link[0], link.size());
    if (n < 0) {
      error = vamu::ErrnoError(errno);
      return false;
    }
    link.resize(static_cast<std::size_t>(n));
    current = (!link.empty() && link[0] == '/') ? link : Folder(current) + link;
  }
  error = vamu::ErrnoError(ELOOP);
  return false;
}

// The process's file-creation mask, which a new output's mode respects.
// Reading it means setting it, so it is read once, at the first output,
// and never changed under another thread's open() again.
mode_t CachedUmask() {
  static const mode_t mask = [] {
    const mode_t was = ::umask(022);
    ::umask(was);
    return was;
  }();
  return mask;
}

// Takes an advisory write lock on the whole file if it is granted at once.
// Open-file-description locks where there are any: they belong to this
// descriptor alone, and go when it is closed.
void LockWhole(int fd) {
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
#if defined(F_OFD_SETLK)
  if (::fcntl(fd, F_OFD_SETLK, &whole) == 0 || errno != EINVAL) return;
#endif
  ::fcntl(fd, F_SETLK, &whole);
}

// Moves `from` to `to` without ever replacing a file at `to` (Errc::output_exists then).
bool MoveNoReplace(const std::string& from, const std::string& to, Error& error) {
#if VAMU_LINUX_EXTRAS && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) {
    error = Errc::output_exists;
    return false;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    error = vamu::ErrnoError(errno);
    return false;
  }
#endif
  // A hard link never replaces; file systems without links (FAT) get a
  // last look before a plain move.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) {
    error = Errc::output_exists;
    return false;
  }
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    error = Errc::output_exists;
    return false;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    error = vamu::ErrnoError(errno);
    return false;
  }
  return true;
}

}  // namespace

// Paths are bytes here.
void SetUtf8Paths(bool) {}

PathInfo Inspect(const std::string& path) {
  PathInfo info;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    info.error = vamu::ErrnoError(errno);
    info.kind = (errno == ENOENT) ? PathKind::Missing : PathKind::Unknown;
    return info;
  }
  info.kind = KindOf(st);
  info.id = IdOf(st);
  info.stamp = StampOf(st);
  info.writeProtected = info.kind == PathKind::Regular && IsWriteProtected(path, st);
  return info;
}

InputFile::~InputFile() { Close(); }

namespace {

// Opens `path` as a regular file without blocking on FIFOs and devices.
int OpenRegular(const std::string& path, int flags, struct stat& st, Error& error) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = vamu::ErrnoError(errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    error = vamu::ErrnoError(errno);
    CloseFd(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? vamu::ErrnoError(EISDIR) : make_error_code(Errc::not_regular_file);
    CloseFd(fd);
    return -1;
  }
  // Regular files never block; reads are plain from here on.
  const int now = ::fcntl(fd, F_GETFL);
  if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool InputFile::Open(const std::string& path, Error& error) {
  Close();
  struct stat st;
  const int fd = OpenRegular(path, O_RDONLY, st, error);
  if (fd < 0) return false;
  handle_ = fd;
  path_ = path;
  stamp_ = StampOf(st);
  id_ = IdOf(st);
  mode_ = static_cast<std::uint32_t>(st.st_mode & 07777);
  return true;
}

bool InputFile::ReopenForWriting(bool force, Error& error) {
  struct stat st;
  if (::fstat(AsFd(handle_), &st) != 0) {
    error = vamu::ErrnoError(errno);
    return false;
  }
  if (!force && IsWriteProtected(path_, st)) {
    // Only its owner (or root) can be let through by force; others are
    // told what the system would say.
    error = (st.st_uid == ::geteuid() || ::geteuid() == 0) ? make_error_code(Errc::write_protected) : vamu::ErrnoError(EACCES);
    return false;
  }
  int fd = OpenRegular(path_, O_RDWR, st, error);
  if (fd < 0 && error == std::errc(EACCES) && force && (mode_ & S_IWUSR) == 0) {
    // The owner's own protection: lifted through the descriptor we read by,
    // which is this file whatever the path names now. Only the owner (or
    // root, who needs none of this) may; anyone else keeps the EACCES.
    if (::fchmod(AsFd(handle_), static_cast<mode_t>(mode_ | S_IWUSR)) != 0) return false;
    protectionLifted_ = true;
    protection_ = mode_;
    // That change moved the status-change time: take it on, provided the
    // rest shows the file as it was.
    struct stat now;
    if (::fstat(AsFd(handle_), &now) != 0) {
      error = vamu::ErrnoError(errno);
      PutProtectionBack();
      return false;
    }
    Stamp lifted = StampOf(now);
    lifted.changedNs = stamp_.changedNs;
    if (lifted != stamp_) {
      error = Errc::file_changed;
      PutProtectionBack();
      return false;
    }
    stamp_.changedNs = StampOf(now).changedNs;
    fd = OpenRegular(path_, O_RDWR, st, error);
  }
  if (fd >= 0 && !SameFile(IdOf(st), StampOf(st), id_, stamp_)) {
    CloseFd(fd);
    fd = -1;
    error = Errc::file_changed;
  }
  if (fd < 0) {
    PutProtectionBack();
    return false;
  }
  CloseFd(AsFd(handle_));
  handle_ = fd;
  return true;
}

Error InputFile::PutProtectionBack() {
  if (!protectionLifted_ || handle_ < 0) return {};
  protectionLifted_ = false;
  return ::fchmod(AsFd(handle_), static_cast<mode_t>(protection_)) == 0 ? Error() : vamu::ErrnoError(errno);
}

bool InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t length, Error& error) {
  unsigned char* p = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    ssize_t n = ::pread(AsFd(handle_), p, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = vamu::ErrnoError(errno);
      return false;
    }
    if (n == 0) {  // the file got shorter under us
      error = Errc::file_changed;
      return false;
    }
    p += n;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool InputFile::CheckUnchanged(Error& error) {
  struct stat open, named;
  if (::fstat(AsFd(handle_), &open) != 0) {
    error = vamu::ErrnoError(errno);
    return false;
  }
  if (StampOf(open) != stamp_ || ::stat(path_.c_str(), &named) != 0 ||
      !SameFile(IdOf(named), StampOf(named), id_, stamp_)) {
    error = Errc::file_changed;
    return false;
  }
  return true;
}

bool InputFile::CutTo(std::uint64_t length, Error& error) {
  const int fd = AsFd(handle_);
  LockWhole(fd);
  bool ok = CheckUnchanged(error);
  if (ok && ::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    error = vamu::ErrnoError(errno);
    ok = false;
  }
  if (ok) ok = SyncFd(fd, error);
  const Error putBack = PutProtectionBack();
  if (ok && putBack) {
    error = putBack;
    ok = false;
  }
  // The cut ends the file's use (and its lock); a failed close may mean a
  // lost write.
  handle_ = -1;
  const int closeError = CloseFd(fd);
  if (ok && closeError != 0) {
    error = vamu::ErrnoError(closeError);
    ok = false;
  }
  return ok;
}

void InputFile::AdviseSequential() {
#if VAMU_LINUX_EXTRAS && defined(POSIX_FADV_SEQUENTIAL)
  ::posix_fadvise(AsFd(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

void InputFile::Close() {
  PutProtectionBack();
  if (handle_ >= 0) CloseFd(AsFd(handle_));
  handle_ = -1;
}

TempOutput::~TempOutput() { Discard(); }

bool TempOutput::Create(const std::string& finalPath, const OutputRules& rules, Error& error) {
  Discard();
  if (!WriteTarget(finalPath, finalPath_, error)) return false;
  rules_ = rules;
  struct stat existing;
  replacing_ = ::stat(finalPath_.c_str(), &existing) == 0;
  if (replacing_) {
    if (!S_ISREG(existing.st_mode)) {
      error = S_ISDIR(existing.st_mode) ? vamu::ErrnoError(EISDIR) : make_error_code(Errc::not_regular_file);
      return false;
    }
    if (!rules.replaceExisting) {
      error = Errc::output_exists;
      return false;
    }
    if (!rules.force && IsWriteProtected(finalPath_, existing)) {
      error = Errc::write_protected;
      return false;
    }
    // The copy takes the place of the old file with its owner's settings.
    finalMode_ = static_cast<std::uint32_t>(existing.st_mode & 07777);
    finalOwner_ = static_cast<std::uint32_t>(existing.st_uid);
    finalGroup_ = static_cast<std::uint32_t>(existing.st_gid);
  } else {
    finalMode_ = rules.newMode & ~static_cast<std::uint32_t>(CachedUmask()) & 07777;
  }
  int fd = -1;
  const int made = CreateUniqueTemp(
      Folder(finalPath_), static_cast<std::uint32_t>(::getpid()),
      [&fd](const std::string& candidate) {
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        return fd >= 0 ? 0 : errno;
      },
      tempPath_);
  if (made != 0) {
    error = vamu::ErrnoError(made);
    return false;
  }
  handle_ = fd;
  struct stat st;
  if (::fstat(fd, &st) == 0) id_ = IdOf(st);
  return true;
}

bool TempOutput::CheckRoom(std::uint64_t bytes, Error& error) {
  struct statvfs vfs;
  if (::fstatvfs(AsFd(handle_), &vfs) != 0) return true;  // the system cannot say: the writes will tell
  // Some file systems (fusefat, for one) report no size at all: that is no
  // answer either.
  if (vfs.f_blocks == 0) return true;
  const std::uint64_t room = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (room < bytes) {
    error = vamu::ErrnoError(ENOSPC);
    return false;
  }
  return true;
}

bool TempOutput::Write(const void* data, std::size_t length, Error& error) {
  return WriteAll(AsFd(handle_), static_cast<const unsigned char*>(data), length, error);
}

std::uint64_t TempOutput::SystemCopy(const InputFile& input, std::uint64_t offset,
                                     std::uint64_t length) {
  std::uint64_t copied = 0;
#if VAMU_LINUX_EXTRAS
  while (copied < length) {
    loff_t from = static_cast<loff_t>(offset + copied);
    const std::uint64_t want = std::min<std::uint64_t>(length - copied, std::uint64_t{1} << 30);
    const ssize_t n = ::copy_file_range(AsFd(input.NativeHandle()), &from, AsFd(handle_), nullptr,
                                        static_cast<std::size_t>(want), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // refused, failed or short: the caller goes on by blocks
    copied += static_cast<std::uint64_t>(n);
  }
#else
  (void)input;
  (void)offset;
  (void)length;
#endif
  return copied;
}

bool TempOutput::Commit(Error& error) {
  int fd = AsFd(handle_);
  // Only root may give a file away; others keep at least the mode. A file
  // system without modes (FAT) refuses both, which costs nothing.
  if (replacing_) {
    const int owned = ::fchown(fd, static_cast<uid_t>(finalOwner_), static_cast<gid_t>(finalGroup_));
    (void)owned;
  }
  ::fchmod(fd, static_cast<mode_t>(finalMode_));
  bool ok = !replacing_ || SyncFd(fd, error);
  handle_ = -1;
  int closeError = CloseFd(fd);
  if (ok && closeError != 0) {
    error = vamu::ErrnoError(closeError);
    ok = false;
  }
  if (ok) {
    if (rules_.replaceExisting) {
      if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
        error = vamu::ErrnoError(errno);
        ok = false;
      }
    } else {
      ok = MoveNoReplace(tempPath_, finalPath_, error);
    }
  }
  if (!ok) {
    ::unlink(tempPath_.c_str());
  }
  tempPath_.clear();
  return ok;
}

void TempOutput::Discard() {
  if (handle_ >= 0) CloseFd(AsFd(handle_));
  handle_ = -1;
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
}

}  // namespace file_layer
