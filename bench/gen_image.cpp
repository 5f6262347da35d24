// Writes a test image for the benchmark: a 512-byte header holding the used
// ROM size at 0x80 and, for a SIZE that is a cartridge's (128 KiB times a
// power of two), that capacity at 0x14, pseudo-random content up to the used
// size, then filler. An image restored by the capacity rule is then as large
// as the one it was trimmed from, as a real dump's is.
//
//   gen_image PATH SIZE USED LAYOUT [SEED]
//
// LAYOUT is one of
//   ff        content, then 0xFF filler to the end
//   zero      content, then 0x00 filler to the end
//   data-end  like ff, with one data byte 1000 bytes before the end
//   dlplay    like ff, with 4 KiB of random data right behind the used area
//             (where a download-play signature sits)
//   all-ff    every byte filler: 0xFF, with a used size of 0 in the header
//
// The content is pseudo-random and made block by block, so making a 1 GiB
// image is bound by the disk, not by the random source or the memory.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vamu_test/image.h"

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;

void WriteAll(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      std::perror("gen_image: write");
      std::exit(1);
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: gen_image PATH SIZE USED LAYOUT [SEED]\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::uint64_t size = std::strtoull(argv[2], nullptr, 0);
  std::uint64_t used = std::strtoull(argv[3], nullptr, 0);
  const std::string layout = argv[4];
  std::uint64_t seed = argc > 5 ? std::strtoull(argv[5], nullptr, 0) : 0x9E3779B97F4A7C15ULL;
  if (seed == 0) seed = 1;

  unsigned char filler = 0xFF;
  if (layout == "zero") filler = 0x00;
  else if (layout == "all-ff") used = 0;
  else if (layout != "ff" && layout != "data-end" && layout != "dlplay") {
    std::fprintf(stderr, "gen_image: unknown layout '%s'\n", layout.c_str());
    return 2;
  }
  if (size < 4096 || used > size || used > 0xFFFFFFFFULL) {
    std::fprintf(stderr, "gen_image: bad SIZE or USED\n");
    return 2;
  }
  vamu::test::ImageSpec spec;
  spec.size = size;
  spec.used = static_cast<std::uint32_t>(used);
  spec.filler = filler;
  spec.seed = seed;
  for (unsigned char c = 0; c < 16; ++c) {
    if ((std::uint64_t{128} << 10 << c) == size) spec.capacity = c;
  }
  // A DS image: a random unit code would make some images DSi ones, whose
  // random DSi area size the trim then keeps whole.
  spec.unitCode = 0;
  // The whole 512-byte header is content, however small the used size.
  spec.contentEnd = layout == "all-ff" ? 0 : std::max(used, std::uint64_t{512});
  if (layout == "dlplay") {
    const std::uint64_t end = std::min<std::uint64_t>(used + 4096, size);
    spec.put.push_back({used, vamu::test::DataBytes(static_cast<std::size_t>(end - used),
                                                    static_cast<std::uint32_t>(seed))});
  } else if (layout == "data-end") {
    spec.dataAt.push_back(size - 1000);
  }

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror("gen_image: open");
    return 1;
  }
  std::vector<unsigned char> block(kBlock);
  for (std::uint64_t pos = 0; pos < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - pos));
    vamu::test::Render(spec, pos, block.data(), n);
    WriteAll(fd, block.data(), n);
    pos += n;
  }
  if (::close(fd) != 0) {
    std::perror("gen_image: close");
    return 1;
  }
  return 0;
}
