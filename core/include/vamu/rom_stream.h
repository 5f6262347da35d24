// The file operations for an image that can only be read once, forward, as
// a stream of blocks (an archive member as it is unpacked): trim, restore,
// inspect and read, through the same steps as on a file. The output is
// planned and written as TrimRomFile and RestoreRomFile write theirs (the
// existing output kept unless replaceExisting, write protection, a
// temporary file beside it that goes on any failure or stop). A trim writes
// only the kept bytes: a run of filler that may still be padding is held
// back as a count and written only when data follows it, so that memory
// stays within one block whatever the image holds.
//
// Same rules as vamu/rom_trim.h: no output, no exits, no exceptions. A
// stream has no file of its own: nothing is ever worked on in place.
#ifndef VAMU_ROM_STREAM_H
#define VAMU_ROM_STREAM_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "vamu/rom_trim.h"

namespace vamu {

// Takes one block; false fails the stream, with an errno code (or a code of
// the source's own) in `error`.
using BlockSink = std::function<bool(const unsigned char* data, std::size_t length, int& error)>;

struct ImageStream {
  // Hands every byte of the image to the sink, in order, once; false when
  // it fails (the source's error in `error`) or the sink refused a block
  // (the sink's error passed on). The operations treat a failed read as
  // InputReadFailed with that code in systemError, unless the failure was
  // the operation's own (a write, a stop), which it reports itself.
  std::function<bool(const BlockSink& sink, int& error)> read;
  // The size it says it holds, for the progress (0: not known).
  std::uint64_t declaredSize = 0;
  // The permission bits of a new output, less the process's umask.
  std::uint32_t newMode = 0666;
};

// Trims the image into `outputPath`; fileSize is the bytes read.
TrimReport TrimRomStream(const ImageStream& input, const std::string& outputPath, const TrimOptions& options);

// Copies the image into `outputPath`, then pads it to its cartridge size
// (or options.size: below the image's size fails with EINVAL, nothing
// left). The room for the padding is checked once the image has been read.
RestoreReport RestoreRomStream(const ImageStream& input, const std::string& outputPath,
                               const RestoreOptions& options);

// What InspectRomFile tells of a file, of the stream.
RomInfo InspectRomStream(const ImageStream& input, const InspectOptions& options = {});

// Hands every block of the stream to `sink`, as ReadRomFile does for a file.
ReadReport ReadRomStream(const ImageStream& input,
                         const std::function<void(const unsigned char* data, std::size_t length)>& sink,
                         const ReadOptions& options);

}  // namespace vamu

#endif  // VAMU_ROM_STREAM_H
