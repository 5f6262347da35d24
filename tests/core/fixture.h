// Small helpers that build ROM images and files for the core's tests.
#ifndef VAMU_TESTS_CORE_FIXTURE_H
#define VAMU_TESTS_CORE_FIXTURE_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rom_trim.h"

namespace fixture {

using Bytes = std::vector<unsigned char>;

inline void PutUsedRomSize(Bytes& image, std::uint32_t used) {
  for (int i = 0; i < 4; ++i) image[kUsedRomSizeOffset + i] = static_cast<unsigned char>(used >> (8 * i));
}

// An image of `size` bytes: a header naming `used` as the used ROM size,
// content bytes (never filler) up to `used`, then `filler`.
inline Bytes MakeImage(std::size_t size, std::uint32_t used, unsigned char filler = 0xFF) {
  Bytes image(size, filler);
  for (std::size_t i = 0; i < size && i < used; ++i) image[i] = static_cast<unsigned char>(1 + i % 254);
  if (size >= kUsedRomSizeOffset + 4) PutUsedRomSize(image, used);
  return image;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

inline Bytes Prefix(const Bytes& bytes, std::uint64_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace fixture

#endif  // VAMU_TESTS_CORE_FIXTURE_H
