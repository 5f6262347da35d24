// File layer for Windows. Paths are narrow strings in the ANSI code page and
// go to the "A" functions unchanged.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "file_layer.h"
#include "rom_trim.h"

namespace file_layer {

namespace {

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t FromHandle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }
constexpr std::intptr_t kNoHandle = -1;  // INVALID_HANDLE_VALUE

// The errno code closest to a Windows error, so that front ends can word it.
int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

int LastErrno() { return ErrnoOf(GetLastError()); }

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileId id;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return id;
}

std::string FolderOf(const std::string& path) {
  std::string::size_type cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool WriteAll(HANDLE h, const unsigned char* p, std::size_t length, int& error) {
  while (length > 0) {
    const DWORD want = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
    DWORD wrote = 0;
    if (!WriteFile(h, p, want, &wrote, nullptr)) {
      error = LastErrno();
      return false;
    }
    if (wrote == 0) {
      error = EIO;
      return false;
    }
    p += wrote;
    length -= wrote;
  }
  return true;
}

}  // namespace

PathInfo Inspect(const std::string& path) {
  PathInfo info;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    info.error = ErrnoOf(code);
    info.kind = (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) ? PathKind::Missing
                                                                               : PathKind::Unknown;
    return info;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = PathKind::Directory;
    return info;
  }
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    info.error = LastErrno();
    info.kind = PathKind::Unknown;
    return info;
  }
  BY_HANDLE_FILE_INFORMATION fi;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    info.kind = PathKind::Other;
  } else if (GetFileInformationByHandle(h, &fi)) {
    info.kind = PathKind::Regular;
    info.id = IdOf(fi);
  } else {
    info.error = LastErrno();
  }
  CloseHandle(h);
  return info;
}

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const std::string& path, int& error) {
  Close();
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = EISDIR;
    return false;
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = LastErrno();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION fi;
  LARGE_INTEGER size;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    error = kNotRegularFile;
  } else if (!GetFileInformationByHandle(h, &fi) || !GetFileSizeEx(h, &size)) {
    error = LastErrno();
  } else {
    handle_ = FromHandle(h);
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    id_ = IdOf(fi);
    return true;
  }
  CloseHandle(h);
  return false;
}

bool InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t length, int& error) {
  unsigned char* p = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle_), p, want, &got, &at)) {
      const DWORD code = GetLastError();
      error = code == ERROR_HANDLE_EOF ? EIO : ErrnoOf(code);
      return false;
    }
    if (got == 0) {  // the file got shorter under us
      error = EIO;
      return false;
    }
    p += got;
    offset += got;
    length -= got;
  }
  return true;
}

void InputFile::AdviseSequential() {}

void InputFile::AdviseWillNeed(std::uint64_t, std::uint64_t) {}

void InputFile::Close() {
  if (handle_ != kNoHandle) CloseHandle(AsHandle(handle_));
  handle_ = kNoHandle;
}

TempOutput::~TempOutput() { Discard(); }

bool TempOutput::Create(const std::string& finalPath, int& error) {
  finalPath_ = finalPath;
  replacing_ = GetFileAttributesA(finalPath_.c_str()) != INVALID_FILE_ATTRIBUTES;
  const std::string folder = FolderOf(finalPath_);
  static unsigned counter = 0;
  const unsigned long seed = GetCurrentProcessId() * 2654435761UL ^ GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".romtrim-%08lx-%u.tmp", seed & 0xFFFFFFFFUL, ++counter);
    std::string candidate = folder + name;
    HANDLE h = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = FromHandle(h);
      tempPath_ = candidate;
      return true;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      error = ErrnoOf(code);
      return false;
    }
  }
  error = EEXIST;
  return false;
}

bool TempOutput::Write(const void* data, std::size_t length, int& error) {
  return WriteAll(AsHandle(handle_), static_cast<const unsigned char*>(data), length, error);
}

std::uint64_t TempOutput::SystemCopy(const InputFile&, std::uint64_t, std::uint64_t) { return 0; }

bool TempOutput::Commit(int& error) {
  HANDLE h = AsHandle(handle_);
  bool ok = true;
  if (replacing_ && !FlushFileBuffers(h)) {
    error = LastErrno();
    ok = false;
  }
  handle_ = kNoHandle;
  if (!CloseHandle(h) && ok) {
    error = LastErrno();
    ok = false;
  }
  if (ok && !MoveFileExA(tempPath_.c_str(), finalPath_.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = LastErrno();
    ok = false;
  }
  if (!ok) DeleteFileA(tempPath_.c_str());
  tempPath_.clear();
  return ok;
}

void TempOutput::Discard() {
  if (handle_ != kNoHandle) CloseHandle(AsHandle(handle_));
  handle_ = kNoHandle;
  if (!tempPath_.empty()) DeleteFileA(tempPath_.c_str());
  tempPath_.clear();
}

bool CutFile(const std::string& path, const FileId& expected, std::uint64_t length, int& error) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = LastErrno();
    return false;
  }
  bool ok = false;
  BY_HANDLE_FILE_INFORMATION fi;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(length);
  if (!GetFileInformationByHandle(h, &fi)) {
    error = LastErrno();
  } else if (!(IdOf(fi) == expected)) {
    error = EBUSY;  // the file was swapped out between the read and the cut
  } else if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h) ||
             !FlushFileBuffers(h)) {
    error = LastErrno();
  } else {
    ok = true;
  }
  if (!CloseHandle(h) && ok) {
    error = LastErrno();
    ok = false;
  }
  return ok;
}

}  // namespace file_layer
