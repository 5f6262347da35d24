/*
 * Makes test images as a pure function of a description and a byte position, so a window rendered
 * alone holds the same bytes as that part of the whole image. Render paints in layers: filler,
 * content, blanked header, placed bytes, then header fields, and a later layer wins where two
 * overlap. The overlay helpers clip each piece to the window, so a field split between two windows
 * still comes out whole.
 */
#include "vamu_test/image.h"

#include <algorithm>
#include <cstring>

namespace vamu::test {
namespace {

// One 64-bit word of the pseudo-random content (SplitMix64 of its index),
// so that any part of an image can be made without the parts before it.
std::uint64_t RandomWord(std::uint64_t seed, std::uint64_t index) {
  std::uint64_t z = seed + (index + 1) * 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Copies `bytes` placed at `offset` into the window [pos, pos + n).
void Overlay(std::uint64_t offset, const unsigned char* bytes, std::size_t length, std::uint64_t pos,
             unsigned char* out, std::size_t n) {
  // A 4-byte field at 0x80 seen through a window from 0x82 gives begin 0x82 and end 0x84, so its
  // last two bytes go to out[0] and out[1]. Without an overlap begin is not below end.
  const std::uint64_t begin = std::max(offset, pos);
  const std::uint64_t end = std::min(offset + length, pos + n);
  if (begin < end) std::memcpy(out + (begin - pos), bytes + (begin - offset), static_cast<std::size_t>(end - begin));
}

void OverlayText(std::uint64_t offset, const std::optional<std::string>& text, std::uint64_t pos,
                 unsigned char* out, std::size_t n) {
  if (text) Overlay(offset, reinterpret_cast<const unsigned char*>(text->data()), text->size(), pos, out, n);
}

void OverlayByte(std::uint64_t offset, const std::optional<unsigned char>& value, std::uint64_t pos,
                 unsigned char* out, std::size_t n) {
  if (value) Overlay(offset, &*value, 1, pos, out, n);
}

}  // namespace

void Render(const ImageSpec& spec, std::uint64_t pos, unsigned char* out, std::size_t n) {
  if (pos >= spec.size) return;
  // Beyond the image's end nothing is written; the rest of the caller's buffer keeps what it held.
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, spec.size - pos));
  std::memset(out, spec.filler, n);

  const std::uint64_t contentEnd = std::min(spec.contentEnd.value_or(spec.used), spec.size);
  std::uint64_t word = 0;
  for (std::uint64_t i = pos; i < std::min(contentEnd, pos + n); ++i) {
    if (spec.seed != 0) {
      // A window may start inside a word: at pos 13 word 1 is made at once and its byte 5 taken,
      // and the next word follows at 16.
      if (i % 8 == 0 || i == pos) word = RandomWord(spec.seed, i / 8);
      out[i - pos] = static_cast<unsigned char>(word >> (8 * (i % 8)));
    } else {
      out[i - pos] = static_cast<unsigned char>(spec.content.first + (i * spec.content.step) % spec.content.period);
    }
  }
  if (spec.blankHeader > 0) {
    const Bytes zeros(spec.blankHeader, 0);
    Overlay(0, zeros.data(), zeros.size(), pos, out, n);
  }
  const unsigned char data = 0x42;
  for (std::uint64_t at : spec.dataAt) Overlay(at, &data, 1, pos, out, n);
  for (const auto& [at, bytes] : spec.put) Overlay(at, bytes.data(), bytes.size(), pos, out, n);

  OverlayText(0x00, spec.title, pos, out, n);
  OverlayText(0x0C, spec.gameCode, pos, out, n);
  OverlayText(0x10, spec.makerCode, pos, out, n);
  OverlayByte(0x12, spec.unitCode, pos, out, n);
  OverlayByte(0x14, spec.capacity, pos, out, n);
  OverlayByte(0x1E, spec.romVersion, pos, out, n);
  unsigned char field[4];
  if (spec.size >= 0x84) {
    PutLe32(field, spec.used);
    Overlay(0x80, field, 4, pos, out, n);
  }
  if (spec.headerCrc && spec.size >= 0x160) {
    PutLe16(field, *spec.headerCrc);
    Overlay(0x15E, field, 2, pos, out, n);
  }
  if (spec.dsiSize && spec.size >= 0x214) {
    PutLe32(field, *spec.dsiSize);
    Overlay(0x210, field, 4, pos, out, n);
  }
}

Bytes Build(const ImageSpec& spec) {
  Bytes image(static_cast<std::size_t>(spec.size));
  Render(spec, 0, image.data(), image.size());
  return image;
}

std::string BuildText(const ImageSpec& spec) {
  const Bytes image = Build(spec);
  return std::string(image.begin(), image.end());
}

Bytes DataBytes(std::size_t length, std::uint32_t seed) {
  Bytes out(length);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (auto& byte : out) {
    x = x * 1103515245u + 12345u;
    // The remainder 0..253 plus one gives 1..254. The high half is used because the low bits of
    // such a generator repeat after short periods.
    byte = static_cast<unsigned char>(1 + (x >> 16) % 254);
  }
  return out;
}

void PutLe16(unsigned char* at, std::uint16_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}

void PutLe32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace vamu::test
