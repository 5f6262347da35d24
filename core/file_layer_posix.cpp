// File layer for POSIX systems (Linux, macOS, the BSDs).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "file_layer.h"
#include "rom_trim.h"

namespace file_layer {

namespace {

int AsFd(std::intptr_t h) { return static_cast<int>(h); }

FileId IdOf(const struct stat& st) {
  FileId id;
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.index = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

PathKind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return PathKind::Regular;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  return PathKind::Other;
}

int CloseFd(int fd) {
  int r = ::close(fd);
  return (r == 0 || errno == EINTR) ? 0 : errno;
}

// Writes all of `length` bytes, going on after partial writes.
bool WriteAll(int fd, const unsigned char* p, std::size_t length, int& error) {
  while (length > 0) {
    ssize_t n = ::write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (n == 0) {
      error = EIO;
      return false;
    }
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SyncFd(int fd, int& error) {
#if defined(__APPLE__)
  if (::fsync(fd) != 0) {
#else
  if (::fdatasync(fd) != 0) {
#endif
    error = errno;
    return false;
  }
  return true;
}

// The folder part of a path, with its separator ("" for a bare name).
std::string FolderOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that writing to `path` reaches: symbolic links at its end are
// followed (the system follows those in its folders), so that the file a link
// names is replaced and the link stays a link, also when that file does not
// exist yet.
bool WriteTarget(const std::string& path, std::string& target, int& error) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        error = errno;
        return false;
      }
      target = current;  // a new file; a missing folder shows when it is made
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      target = current;
      return true;
    }
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), &link[0], link.size());
    if (n < 0) {
      error = errno;
      return false;
    }
    link.resize(static_cast<std::size_t>(n));
    current = (!link.empty() && link[0] == '/') ? link : FolderOf(current) + link;
  }
  error = ELOOP;
  return false;
}

}  // namespace

PathInfo Inspect(const std::string& path) {
  PathInfo info;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    info.error = errno;
    info.kind = (errno == ENOENT) ? PathKind::Missing : PathKind::Unknown;
    return info;
  }
  info.kind = KindOf(st);
  info.id = IdOf(st);
  return info;
}

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const std::string& path, int& error) {
  Close();
  // Non-blocking, so that a FIFO or a device never holds the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = errno;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = errno;
    CloseFd(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
    CloseFd(fd);
    return false;
  }
  // Regular files never block; reads are plain from here on.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  id_ = IdOf(st);
  return true;
}

bool InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t length, int& error) {
  unsigned char* p = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    ssize_t n = ::pread(AsFd(handle_), p, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (n == 0) {  // the file got shorter under us
      error = EIO;
      return false;
    }
    p += n;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

void InputFile::AdviseSequential() {
#if defined(POSIX_FADV_SEQUENTIAL)
  ::posix_fadvise(AsFd(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

void InputFile::AdviseWillNeed(std::uint64_t offset, std::uint64_t length) {
#if defined(POSIX_FADV_WILLNEED)
  ::posix_fadvise(AsFd(handle_), static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
#else
  (void)offset;
  (void)length;
#endif
}

void InputFile::Close() {
  if (handle_ >= 0) CloseFd(AsFd(handle_));
  handle_ = -1;
}

TempOutput::~TempOutput() { Discard(); }

bool TempOutput::Create(const std::string& finalPath, int& error) {
  if (!WriteTarget(finalPath, finalPath_, error)) return false;
  struct stat existing;
  replacing_ = ::stat(finalPath_.c_str(), &existing) == 0;
  // A file that may not be written is not replaced either.
  if (replacing_ && ::access(finalPath_.c_str(), W_OK) != 0) {
    error = errno;
    return false;
  }
  const std::string folder = FolderOf(finalPath_);
  static unsigned counter = 0;
  const unsigned long seed = static_cast<unsigned long>(::getpid()) * 2654435761UL ^
                             static_cast<unsigned long>(std::time(nullptr));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".romtrim-%08lx-%u.tmp", seed & 0xFFFFFFFFUL, ++counter);
    std::string candidate = folder + name;
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      handle_ = fd;
      tempPath_ = candidate;
      // The copy takes the place of the old file with its owner's settings.
      if (replacing_) {
        // Only root may give a file away; others keep at least the mode.
        const int owned = ::fchown(fd, existing.st_uid, existing.st_gid);
        (void)owned;
        ::fchmod(fd, existing.st_mode & 07777);
      }
      return true;
    }
    if (errno != EEXIST) {
      error = errno;
      return false;
    }
  }
  error = EEXIST;
  return false;
}

bool TempOutput::Write(const void* data, std::size_t length, int& error) {
  return WriteAll(AsFd(handle_), static_cast<const unsigned char*>(data), length, error);
}

std::uint64_t TempOutput::SystemCopy(const InputFile& input, std::uint64_t offset,
                                     std::uint64_t length) {
  std::uint64_t copied = 0;
#if defined(__linux__)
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

bool TempOutput::Commit(int& error) {
  int fd = AsFd(handle_);
  bool ok = !replacing_ || SyncFd(fd, error);
  handle_ = -1;
  int closeError = CloseFd(fd);
  if (ok && closeError != 0) {
    error = closeError;
    ok = false;
  }
  if (ok && ::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
    error = errno;
    ok = false;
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

bool CutFile(const std::string& path, const FileId& expected, std::uint64_t length, int& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = errno;
    return false;
  }
  struct stat st;
  bool ok = true;
  if (::fstat(fd, &st) != 0) {
    error = errno;
    ok = false;
  } else if (!S_ISREG(st.st_mode) || !(IdOf(st) == expected)) {
    error = EBUSY;  // the file was swapped out between the read and the cut
    ok = false;
  } else if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    error = errno;
    ok = false;
  } else {
    ok = SyncFd(fd, error);
  }
  int closeError = CloseFd(fd);
  if (ok && closeError != 0) {
    error = closeError;
    ok = false;
  }
  return ok;
}

}  // namespace file_layer
