// Where the file operations of vamu/rom_trim.h read an image from: a file,
// or an image that can only be read once, forward, as a stream of blocks
// (an archive member as it is unpacked). A stream goes through the same
// steps as a file, and its output is planned and written as a file's (the
// existing output kept unless replaceExisting, write protection, a
// temporary file beside it that goes on any failure or stop). A trim writes
// only the kept bytes: a run of filler that may still be padding is held
// back as a count and written only when data follows it, so that memory
// stays within one block whatever the image holds. A stream has no file of
// its own: nothing is ever worked on in place, and a restore's room for the
// padding is checked once the image has been read.
#ifndef VAMU_ROM_STREAM_H
#define VAMU_ROM_STREAM_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include <string>
#include <system_error>

namespace vamu {

// Takes one block; false fails the stream, with why in `error` (the sink's
// own, or none: the operation then says why itself).
using BlockSink = std::function<bool(const unsigned char* data, std::size_t length, std::error_code& error)>;

struct ImageStream {
  // Hands every byte of the image to the sink, in order, once; false when
  // it fails (the source's error in `error`) or the sink refused a block
  // (the sink's error passed on). The operations treat a failed read as
  // InputReadFailed with that error, unless the failure was the
  // operation's own (a write, a stop), which it reports itself.
  std::function<bool(const BlockSink& sink, std::error_code& error)> read;
  // The size it says it holds, for the progress (0: not known).
  std::uint64_t declaredSize = 0;
  // The permission bits of a new output, less the process's umask.
  std::uint32_t newMode = 0666;
};

// Where an operation reads its image from, chosen once by the caller: a
// file by its path, or a stream (an archive member as it is unpacked).
// Every operation (trim, restore, inspect, read, verify) takes one. A path
// or a stream converts to it, so `TrimRom("game.nds", ...)` reads a file.
// The stream is the caller's, and must outlive the call.
class ImageSource {
 public:
  ImageSource(const std::string& path) : path_(path) {}
  ImageSource(const char* path) : path_(path) {}
  ImageSource(const ImageStream& stream) : stream_(&stream) {}

  // The stream, or null for a file.
  const ImageStream* Stream() const { return stream_; }
  // The file's path ("" for a stream).
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  const ImageStream* stream_ = nullptr;
};

}  // namespace vamu

#endif  // VAMU_ROM_STREAM_H
