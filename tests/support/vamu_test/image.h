// Test images from a short description: the size, the used ROM size the
// header names at 0x80, what fills the used area and what lies behind it,
// single data bytes or runs of bytes at given offsets, and the header fields
// that the trim and --info read.
#ifndef VAMU_TEST_IMAGE_H
#define VAMU_TEST_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vamu::test {

using Bytes = std::vector<unsigned char>;

// The bytes of the used area: byte i is first + (i * step) % period. The
// defaults give 1..254, never filler.
struct Counting {
  unsigned first = 1;
  unsigned step = 1;
  unsigned period = 254;
};

struct ImageSpec {
  std::uint64_t size = 0;
  std::uint32_t used = 0;      // written at 0x80 (little-endian) when the image holds it
  unsigned char filler = 0xFF;  // every byte that nothing else claims
  // Where the content ends (by default at `used`), and what it is: the
  // counting pattern, or with a non-zero seed pseudo-random bytes (that may
  // be 0x00 or 0xFF).
  std::optional<std::uint64_t> contentEnd;
  Counting content;
  std::uint64_t seed = 0;
  // Header bytes from 0 up to here made zero before the fields go in (a
  // header as a dump tool writes it, not a counting pattern).
  std::uint32_t blankHeader = 0;
  std::vector<std::uint64_t> dataAt;                  // one data byte (0x42) at each
  std::vector<std::pair<std::uint64_t, Bytes>> put;   // bytes placed at an offset
  // Header fields; those not given stay as the content made them.
  std::optional<std::string> title;      // 0x00, at most 12 characters
  std::optional<std::string> gameCode;   // 0x0C, 4 characters
  std::optional<std::string> makerCode;  // 0x10, 2 characters
  std::optional<unsigned char> unitCode;  // 0x12: 0 DS, 2 DSi-enhanced, 3 DSi only
  std::optional<unsigned char> capacity;  // 0x14: the cartridge holds 128 KiB << capacity
  std::optional<unsigned char> romVersion;  // 0x1E
  std::optional<std::uint32_t> dsiSize;     // 0x210, the end of the DSi area
  std::optional<std::uint16_t> headerCrc;   // 0x15E, as given (worked out apart from the core)
};

// The bytes at [pos, pos + n) of the image: a large image can be written
// block by block.
void Render(const ImageSpec& spec, std::uint64_t pos, unsigned char* out, std::size_t n);

Bytes Build(const ImageSpec& spec);
std::string BuildText(const ImageSpec& spec);

// `length` bytes that are never filler (neither 0x00 nor 0xFF), different
// for each seed.
Bytes DataBytes(std::size_t length, std::uint32_t seed);

// Little-endian fields in a byte buffer.
void PutLe16(unsigned char* at, std::uint16_t value);
void PutLe32(unsigned char* at, std::uint32_t value);

}  // namespace vamu::test

#endif  // VAMU_TEST_IMAGE_H
