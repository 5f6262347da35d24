// File layer for Windows. Paths come in as narrow strings, in the ANSI code
// page or in UTF-8 (see SetUtf8Paths), and every one of them reaches the
// system through the wide ("W") functions, made absolute and given the
// long-path prefix, so that neither the code page nor MAX_PATH decides which
// file a name stands for or whether it can be written.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "file_layer.h"

namespace file_layer {

namespace {

// Set once before any work; atomic so that a late setting is at worst not
// seen by an operation already running, never torn.
std::atomic<UINT> g_pathCodePage{CP_ACP};

}  // namespace

void SetUtf8Paths(bool utf8) { g_pathCodePage.store(utf8 ? CP_UTF8 : CP_ACP, std::memory_order_relaxed); }

namespace {

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t FromHandle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }
constexpr std::intptr_t kNoHandle = -1;  // INVALID_HANDLE_VALUE

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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
    case ERROR_NO_UNICODE_TRANSLATION:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_USER_MAPPED_FILE:
      return EBUSY;
    default:
      return EIO;
  }
}

int LastErrno() { return ErrnoOf(GetLastError()); }
Error ErrorOf(DWORD code) { return vamu::ErrnoError(ErrnoOf(code)); }
Error LastError() { return ErrorOf(GetLastError()); }

// ---- Paths ----

bool StartsWith(const std::wstring& s, const wchar_t* prefix) {
  return s.compare(0, wcslen(prefix), prefix) == 0;
}

// A path as the system's wide functions take it: converted from the path
// encoding with nothing guessed (a byte sequence that is no character fails),
// made absolute, and prefixed with \\?\ (\\?\UNC\ for a share) so that no
// length limit but the file system's own applies. Names of devices (CON,
// NUL, COM1...) come back in the \\.\ namespace, unprefixed.
bool SystemPath(const std::string& path, std::wstring& wide, Error& error) {
  if (path.empty()) {
    error = vamu::ErrnoError(ENOENT);
    return false;
  }
  const int length = static_cast<int>(path.size());
  const UINT codePage = g_pathCodePage.load(std::memory_order_relaxed);
  const int needed = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, path.data(), length, nullptr, 0);
  if (needed <= 0) {
    error = vamu::ErrnoError(EILSEQ);
    return false;
  }
  std::wstring given(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, path.data(), length, &given[0], needed);
  if (given.find(L'\0') != std::wstring::npos) {
    error = vamu::ErrnoError(EINVAL);
    return false;
  }
  if (StartsWith(given, L"\\\\?\\") || StartsWith(given, L"\\\\.\\")) {
    wide = given;
    return true;
  }
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (got == 0) {
      error = LastError();
      return false;
    }
    if (got < full.size()) {
      full.resize(got);
      break;
    }
    full.assign(got, L'\0');
  }
  if (StartsWith(full, L"\\\\.\\") || StartsWith(full, L"\\\\?\\")) {
    wide = full;
  } else if (StartsWith(full, L"\\\\")) {
    wide = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    wide = L"\\\\?\\" + full;
  }
  return true;
}

// A path in the device namespace: a console, a port, a pipe, a raw disk.
bool IsDevicePath(const std::wstring& wide) { return StartsWith(wide, L"\\\\.\\"); }

// The folder of a prefixed absolute path, with its backslash.
std::wstring FolderOfWide(const std::wstring& wide) {
  const std::wstring::size_type cut = wide.find_last_of(L'\\');
  return cut == std::wstring::npos ? std::wstring() : wide.substr(0, cut + 1);
}

// ---- Identity ----

// GetFileInformationByHandleEx is looked up at run time, and its 128-bit id
// (Windows 8 on) tried first; the 64-bit index of older systems is the
// fallback.
using GetInfoExFn = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
using ReOpenFileFn = HANDLE(WINAPI*)(HANDLE, DWORD, DWORD, DWORD);
using SetInfoFn = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

// A kernel32 function of this system, or null where it has none.
template <class Fn>
Fn Kernel32Function(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name))) : nullptr;
}

GetInfoExFn GetInfoEx() {
  static const GetInfoExFn fn = Kernel32Function<GetInfoExFn>("GetFileInformationByHandleEx");
  return fn;
}
ReOpenFileFn ReOpen() {
  static const ReOpenFileFn fn = Kernel32Function<ReOpenFileFn>("ReOpenFile");
  return fn;
}
SetInfoFn SetInfo() {
  static const SetInfoFn fn = Kernel32Function<SetInfoFn>("SetFileInformationByHandle");
  return fn;
}

std::uint64_t Join(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

// What an open file is: its id, size and modification time, its attributes.
struct HandleFacts {
  FileId id;
  Stamp stamp;
  DWORD attributes = 0;
};

bool FactsOf(HANDLE h, HandleFacts& facts, Error& error) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    error = LastError();
    return false;
  }
  facts.attributes = info.dwFileAttributes;
  facts.stamp.size = Join(info.nFileSizeHigh, info.nFileSizeLow);
  // FILETIME counts 100-nanosecond steps since 1601.
  facts.stamp.modifiedNs =
      static_cast<std::int64_t>(Join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)) * 100;

  // The change time, which no program can set back, is only in the basic
  // information; systems without it (XP) leave it 0.
  facts.stamp.changedNs = 0;
  const GetInfoExFn getInfoEx = GetInfoEx();
  FILE_BASIC_INFO basic;
  if (getInfoEx && getInfoEx(h, FileBasicInfo, &basic, sizeof basic))
    facts.stamp.changedNs = static_cast<std::int64_t>(basic.ChangeTime.QuadPart) * 100;

  facts.id = FileId();
  FILE_ID_INFO wide;
  if (getInfoEx && getInfoEx(h, FileIdInfo, &wide, sizeof wide)) {
    std::uint64_t low = 0, high = 0;
    static_assert(sizeof wide.FileId.Identifier == 16, "a 128-bit id");
    for (int k = 7; k >= 0; --k) low = (low << 8) | wide.FileId.Identifier[k];
    for (int k = 15; k >= 8; --k) high = (high << 8) | wide.FileId.Identifier[k];
    facts.id.volume = wide.VolumeSerialNumber;
    facts.id.indexHigh = high;
    facts.id.index = low;
    // All zeros is no id, all ones the "invalid id" of the file systems.
    facts.id.known = (low | high) != 0 && (low & high) != ~std::uint64_t{0};
  } else {
    facts.id.volume = info.dwVolumeSerialNumber;
    facts.id.index = Join(info.nFileIndexHigh, info.nFileIndexLow);
    facts.id.known = facts.id.index != 0 && facts.id.index != ~std::uint64_t{0};
  }
  return true;
}

// Opens an existing path for `access`, folders too.
HANDLE OpenExisting(const std::wstring& wide, DWORD access, DWORD flags) {
  return CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                     flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

PathInfo InspectWide(const std::wstring& wide) {
  PathInfo info;
  if (IsDevicePath(wide)) {
    info.kind = PathKind::Other;
    return info;
  }
  HANDLE h = OpenExisting(wide, 0, 0);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    info.error = ErrorOf(code);
    info.kind = (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) ? PathKind::Missing
                                                                               : PathKind::Unknown;
    return info;
  }
  HandleFacts facts;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    info.kind = PathKind::Other;
  } else if (!FactsOf(h, facts, info.error)) {
    info.kind = PathKind::Unknown;
  } else {
    info.kind = (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::Regular;
    info.id = facts.id;
    info.stamp = facts.stamp;
    info.writeProtected = info.kind == PathKind::Regular && (facts.attributes & FILE_ATTRIBUTE_READONLY);
  }
  CloseHandle(h);
  return info;
}

bool WriteAll(HANDLE h, const unsigned char* p, std::size_t length, Error& error) {
  while (length > 0) {
    const DWORD want = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
    DWORD wrote = 0;
    if (!WriteFile(h, p, want, &wrote, nullptr)) {
      error = LastError();
      return false;
    }
    if (wrote == 0) {
      error = vamu::ErrnoError(EIO);
      return false;
    }
    p += wrote;
    length -= wrote;
  }
  return true;
}

// The attributes a replaced file hands on to the file that takes its place.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Whether the system has no reopening of a handle (an old Windows, some
// redirectors): then the path is opened again instead.
bool NoReopening(DWORD code) {
  return code == ERROR_CALL_NOT_IMPLEMENTED || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED;
}

// The file `held` is open as, opened again for reading and writing; the
// caller makes sure that a path opened again still names it.
HANDLE OpenForWriting(HANDLE held, const std::wstring& wide, Error& error) {
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
  const ReOpenFileFn reopen = ReOpen();
  HANDLE h = reopen ? reopen(held, kAccess, kShareAll, 0) : INVALID_HANDLE_VALUE;
  if (h != INVALID_HANDLE_VALUE) return h;
  const DWORD code = reopen ? GetLastError() : ERROR_CALL_NOT_IMPLEMENTED;
  if (!NoReopening(code)) {
    error = ErrorOf(code);
    return INVALID_HANDLE_VALUE;
  }
  h = CreateFileW(wide.c_str(), kAccess, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) error = LastError();
  return h;
}

// Sets the attributes of the file `held` is open as: through a handle of
// its own where the system has one, so that they reach this file whatever
// the path names now, else through the path.
bool SetAttributesOf(HANDLE held, const std::wstring& wide, DWORD attributes, Error& error) {
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;  // 0 would mean "as they are"
  const ReOpenFileFn reopen = ReOpen();
  const SetInfoFn setInfo = SetInfo();
  if (reopen && setInfo) {
    HANDLE h = reopen(held, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, 0);
    if (h != INVALID_HANDLE_VALUE) {
      FILE_BASIC_INFO basic = {};  // times of 0 stay as they are
      basic.FileAttributes = attributes;
      const bool set = setInfo(h, FileBasicInfo, &basic, sizeof basic) != FALSE;
      if (!set) error = LastError();
      CloseHandle(h);
      return set;
    }
    if (!NoReopening(GetLastError())) {
      error = LastError();
      return false;
    }
  }
  if (SetFileAttributesW(wide.c_str(), attributes)) return true;
  error = LastError();
  return false;
}

}  // namespace

PathInfo Inspect(const std::string& path) {
  std::wstring wide;
  PathInfo info;
  if (!SystemPath(path, wide, info.error)) {
    info.kind = PathKind::Unknown;
    return info;
  }
  return InspectWide(wide);
}

// ---- The input ----

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const std::string& path, Error& error) {
  Close();
  std::wstring wide;
  if (!SystemPath(path, wide, error)) return false;
  if (IsDevicePath(wide)) {
    error = Errc::not_regular_file;
    return false;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = vamu::ErrnoError(EISDIR);
    return false;
  }
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = LastError();
    return false;
  }
  HandleFacts facts;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    error = Errc::not_regular_file;
  } else if (FactsOf(h, facts, error)) {
    if (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      error = vamu::ErrnoError(EISDIR);
    } else {
      handle_ = FromHandle(h);
      path_ = path;
      stamp_ = facts.stamp;
      id_ = facts.id;
      mode_ = 0;
      return true;
    }
  }
  CloseHandle(h);
  return false;
}

bool InputFile::ReopenForWriting(bool force, Error& error) {
  if (handle_ == kNoHandle) {
    error = vamu::ErrnoError(EBADF);
    return false;
  }
  HandleFacts before;
  if (!FactsOf(AsHandle(handle_), before, error)) return false;
  std::wstring wide;
  if (!SystemPath(path_, wide, error)) return false;
  // Read-only means read-only for every user, also where the system would
  // let this one write (Wine run as root); forced, the attribute goes for
  // the cut and comes back when the file is closed.
  if (before.attributes & FILE_ATTRIBUTE_READONLY) {
    if (!force) {
      error = Errc::write_protected;
      return false;
    }
    if (!SetAttributesOf(AsHandle(handle_), wide, before.attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}, error))
      return false;
    protectionLifted_ = true;
    protection_ = before.attributes;
  }
  HANDLE h = OpenForWriting(AsHandle(handle_), wide, error);
  HandleFacts facts;
  bool ok = h != INVALID_HANDLE_VALUE && FactsOf(h, facts, error);
  if (ok) {
    // The attribute's change moved the change time: take that on, provided
    // the rest shows the file as it was.
    Stamp now = facts.stamp;
    if (protectionLifted_) now.changedNs = stamp_.changedNs;
    ok = SameFile(facts.id, now, id_, stamp_);
    if (!ok) error = Errc::file_changed;
  }
  if (!ok) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    PutProtectionBack();
    return false;
  }
  stamp_.changedNs = facts.stamp.changedNs;
  CloseHandle(AsHandle(handle_));
  handle_ = FromHandle(h);
  // The path itself must still lead here.
  if (CheckUnchanged(error)) return true;
  PutProtectionBack();
  return false;
}

Error InputFile::PutProtectionBack() {
  if (!protectionLifted_) return {};
  protectionLifted_ = false;
  std::wstring wide;
  Error error;
  if (SystemPath(path_, wide, error)) SetAttributesOf(AsHandle(handle_), wide, protection_, error);
  return error;
}

bool InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t length, Error& error) {
  unsigned char* p = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle_), p, want, &got, &at)) {
      const DWORD code = GetLastError();
      error = code == ERROR_HANDLE_EOF ? make_error_code(Errc::file_changed) : ErrorOf(code);
      return false;
    }
    if (got == 0) {  // the file got shorter under us
      error = Errc::file_changed;
      return false;
    }
    p += got;
    offset += got;
    length -= got;
  }
  return true;
}

bool InputFile::CheckUnchanged(Error& error) {
  HandleFacts now;
  if (!FactsOf(AsHandle(handle_), now, error)) return false;
  if (now.stamp != stamp_) {
    error = Errc::file_changed;
    return false;
  }
  // The path must name this file still.
  std::wstring wide;
  if (!SystemPath(path_, wide, error)) return false;
  const PathInfo there = InspectWide(wide);
  if (there.kind != PathKind::Regular || !SameFile(there.id, there.stamp, id_, stamp_)) {
    error = Errc::file_changed;
    return false;
  }
  return true;
}

bool InputFile::CutTo(std::uint64_t length, Error& error) {
  HANDLE h = AsHandle(handle_);
  // Others' writes wait out the check and the cut: a whole-file lock makes
  // them fail rather than land between the two. Where no lock can be had,
  // the check still guards all but that moment.
  OVERLAPPED whole = {};
  const bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                                 MAXDWORD, &whole) != FALSE;
  bool ok = CheckUnchanged(error);
  if (ok) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h) || !FlushFileBuffers(h)) {
      error = LastError();
      ok = false;
    }
  }
  if (locked) {
    OVERLAPPED again = {};
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &again);
  }
  const Error putBack = PutProtectionBack();
  if (ok && putBack) {
    error = putBack;
    ok = false;
  }
  // The cut ends the file's use; a failed close may mean a lost write.
  handle_ = kNoHandle;
  if (!CloseHandle(h) && ok) {
    error = LastError();
    ok = false;
  }
  return ok;
}

void InputFile::AdviseSequential() {}

void InputFile::Close() {
  PutProtectionBack();
  if (handle_ != kNoHandle) CloseHandle(AsHandle(handle_));
  handle_ = kNoHandle;
}

// ---- The output ----

namespace {

// Whether the final path may be replaced now: none, or why not.
Error ReplaceAllowed(const PathInfo& there, const OutputRules& rules) {
  switch (there.kind) {
    case PathKind::Missing:
      return {};
    case PathKind::Regular:
      if (!rules.replaceExisting) return Errc::output_exists;
      if (there.writeProtected && !rules.force) return Errc::write_protected;
      return {};
    case PathKind::Directory:
      return vamu::ErrnoError(EISDIR);
    case PathKind::Other:
      return Errc::not_regular_file;
    case PathKind::Unknown:
      break;
  }
  return there.error ? there.error : vamu::ErrnoError(EIO);
}

// Moves `temp` over the existing `final`, which hands its attributes and
// security settings on to it. A read-only final file (the caller has been
// allowed to force it) loses that attribute only for the move.
Error ReplaceWith(const std::wstring& temp, const std::wstring& final, bool& tempGone) {
  tempGone = false;
  const DWORD before = GetFileAttributesW(final.c_str());
  if (before == INVALID_FILE_ATTRIBUTES) return LastError();
  const bool readOnly = (before & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly && !SetFileAttributesW(final.c_str(), before & ~DWORD{FILE_ATTRIBUTE_READONLY}))
    return LastError();
  if (!ReplaceFileW(final.c_str(), temp.c_str(), nullptr, 0, nullptr, nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
      // The old file is gone and the new one still under its temporary
      // name: put it in place, or keep it where it is.
      if (MoveFileExW(temp.c_str(), final.c_str(), MOVEFILE_WRITE_THROUGH)) {
        tempGone = true;
        SetFileAttributesW(final.c_str(), before & kKeptAttributes);
        return {};
      }
      tempGone = true;  // not ours to remove any more: it holds the only copy
      return LastError();
    }
    if (readOnly) SetFileAttributesW(final.c_str(), before);
    return ErrorOf(code);
  }
  tempGone = true;
  // Not every system hands the attributes on (Wine does not): make sure.
  const DWORD after = GetFileAttributesW(final.c_str());
  if (after != INVALID_FILE_ATTRIBUTES && (after & kKeptAttributes) != (before & kKeptAttributes)) {
    const DWORD wanted = (after & ~kKeptAttributes) | (before & kKeptAttributes);
    SetFileAttributesW(final.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted);
  }
  return {};
}

}  // namespace

TempOutput::~TempOutput() { Discard(); }

bool TempOutput::Create(const std::string& finalPath, const OutputRules& rules, Error& error) {
  Discard();
  finalPath_ = finalPath;
  rules_ = rules;
  std::wstring finalWide;
  if (!SystemPath(finalPath_, finalWide, error)) return false;
  if (IsDevicePath(finalWide)) {
    error = Errc::not_regular_file;
    return false;
  }
  const PathInfo there = InspectWide(finalWide);
  const Error refusal = ReplaceAllowed(there, rules_);
  if (refusal) {
    error = refusal;
    return false;
  }
  replacing_ = there.kind == PathKind::Regular;

  HANDLE made = INVALID_HANDLE_VALUE;
  const int result = CreateUniqueTemp(
      FolderOf(finalPath_, "\\/:"), GetCurrentProcessId(),
      [&made](const std::string& candidate) {
        std::wstring wide;
        Error e;
        if (!SystemPath(candidate, wide, e)) return e.value() ? e.value() : EINVAL;
        made = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        return made == INVALID_HANDLE_VALUE ? LastErrno() : 0;
      },
      tempPath_);
  if (result != 0) {
    error = vamu::ErrnoError(result);
    tempPath_.clear();
    return false;
  }
  handle_ = FromHandle(made);
  HandleFacts facts;
  if (FactsOf(made, facts, error)) id_ = facts.id;
  return true;
}

bool TempOutput::CheckRoom(std::uint64_t bytes, Error& error) {
  std::wstring wide;
  Error unknown;
  ULARGE_INTEGER available;
  // Where the system cannot say, the writes will tell.
  if (!SystemPath(tempPath_, wide, unknown) ||
      !GetDiskFreeSpaceExW(FolderOfWide(wide).c_str(), &available, nullptr, nullptr))
    return true;
  if (available.QuadPart < bytes) {
    error = vamu::ErrnoError(ENOSPC);
    return false;
  }
  return true;
}

bool TempOutput::Write(const void* data, std::size_t length, Error& error) {
  return WriteAll(AsHandle(handle_), static_cast<const unsigned char*>(data), length, error);
}

std::uint64_t TempOutput::SystemCopy(const InputFile&, std::uint64_t, std::uint64_t) { return 0; }

bool TempOutput::Commit(Error& error) {
  std::wstring tempWide, finalWide;
  if (!SystemPath(tempPath_, tempWide, error) || !SystemPath(finalPath_, finalWide, error)) {
    Discard();
    return false;
  }
  // The final path as it is now, not as it was when we began.
  PathInfo there = InspectWide(finalWide);
  Error refusal = ReplaceAllowed(there, rules_);
  HANDLE h = AsHandle(handle_);
  handle_ = kNoHandle;
  bool ok = !refusal;
  if (!ok) error = refusal;
  if (ok && there.kind == PathKind::Regular && !FlushFileBuffers(h)) {
    error = LastError();
    ok = false;
  }
  if (!CloseHandle(h) && ok) {
    error = LastError();
    ok = false;
  }
  bool tempGone = false;
  if (ok && there.kind == PathKind::Missing) {
    // Never over a file that appeared meanwhile, unless that may be replaced.
    if (MoveFileExW(tempWide.c_str(), finalWide.c_str(), MOVEFILE_WRITE_THROUGH)) {
      tempGone = true;
    } else {
      error = LastError();
      ok = false;
      if (error == std::errc(EEXIST)) error = Errc::output_exists;
      if (error == Errc::output_exists && rules_.replaceExisting) {
        there = InspectWide(finalWide);
        refusal = ReplaceAllowed(there, rules_);
        if (refusal) {
          error = refusal;
        } else if (there.kind == PathKind::Regular) {
          error = ReplaceWith(tempWide, finalWide, tempGone);
          ok = !error;
        }
      }
    }
  } else if (ok) {
    error = ReplaceWith(tempWide, finalWide, tempGone);
    ok = !error;
  }
  if (!tempGone) DeleteFileW(tempWide.c_str());
  tempPath_.clear();
  return ok;
}

void TempOutput::Discard() {
  if (handle_ != kNoHandle) CloseHandle(AsHandle(handle_));
  handle_ = kNoHandle;
  if (!tempPath_.empty()) {
    std::wstring wide;
    Error error;
    if (SystemPath(tempPath_, wide, error)) DeleteFileW(wide.c_str());
  }
  tempPath_.clear();
}

}  // namespace file_layer
