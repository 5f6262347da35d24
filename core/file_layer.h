// The one seam between the trim and the operating system: reading the input,
// writing a temporary output, moving it into place, and cutting a file in
// place. One implementation per platform family (POSIX, Win32).
#ifndef VAMU_CORE_FILE_LAYER_H
#define VAMU_CORE_FILE_LAYER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace file_layer {

// Identity of an open file or a path: equal ids name the same file.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId& o) const { return volume == o.volume && index == o.index; }
};

// What a path names right now.
enum class PathKind { Missing, Regular, Directory, Other, Unknown };

struct PathInfo {
  PathKind kind = PathKind::Unknown;
  FileId id;
  int error = 0;  // errno code when kind is Unknown
};

// Follows symbolic links.
PathInfo Inspect(const std::string& path);

// A regular file open for reading. Every failure leaves an errno code in
// `error`; kNotRegularFile when the path names something else.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens without blocking on FIFOs and devices and refuses anything that is
  // not a regular file.
  bool Open(const std::string& path, int& error);
  std::uint64_t Size() const { return size_; }
  FileId Id() const { return id_; }
  // Reads exactly `length` bytes at `offset`; a short read is a failure.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t length, int& error);
  // Hint that the whole file will be read once, in order or backward.
  void AdviseSequential();
  // Hint that [offset, offset + length) will be read soon.
  void AdviseWillNeed(std::uint64_t offset, std::uint64_t length);
  void Close();
  std::intptr_t NativeHandle() const { return handle_; }

 private:
  std::intptr_t handle_ = -1;
  std::uint64_t size_ = 0;
  FileId id_;
};

// A new file created beside the final path, written in order, then either
// committed over the final path or discarded.
class TempOutput {
 public:
  TempOutput() = default;
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  ~TempOutput();  // discards when not committed

  bool Create(const std::string& finalPath, int& error);
  bool Write(const void* data, std::size_t length, int& error);
  // Lets the system copy up to `length` bytes of `input`, from `offset` on,
  // to the end of this file without passing them through our buffers.
  // Returns how many it copied; fewer than asked (0 too) when it can't or
  // won't, and the caller then copies the rest itself, which also reports
  // any real fault on the right side.
  std::uint64_t SystemCopy(const InputFile& input, std::uint64_t offset, std::uint64_t length);
  // Closes and moves over the final path. When that replaces an existing
  // file, the new content is flushed to the disk first, so that a crash of
  // the machine cannot cost the old file without the new one in its place.
  bool Commit(int& error);
  void Discard();
  const std::string& TempPath() const { return tempPath_; }

 private:
  std::intptr_t handle_ = -1;
  std::string tempPath_;
  std::string finalPath_;
  bool replacing_ = false;  // the final path named a file when we began
};

// Cuts the file at `path` to `length` bytes and flushes it, provided it still
// is the file `expected`.
bool CutFile(const std::string& path, const FileId& expected, std::uint64_t length, int& error);

}  // namespace file_layer

#endif  // VAMU_CORE_FILE_LAYER_H
