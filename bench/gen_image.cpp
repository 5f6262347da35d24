// Writes a test image for the benchmark: a 512-byte header holding the used
// ROM size at 0x80, pseudo-random content up to the used size, then filler.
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
// The content comes from a fast generator (xorshift), so making a 1 GiB image
// is bound by the disk, not by the random source.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;

struct Rng {
  std::uint64_t s;
  std::uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  void Fill(unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t v = Next();
      std::memcpy(p + i, &v, 8);
    }
    for (; i < n; ++i) p[i] = static_cast<unsigned char>(Next());
  }
};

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
  Rng rng{argc > 5 ? std::strtoull(argv[5], nullptr, 0) : 0x9E3779B97F4A7C15ULL};
  if (rng.s == 0) rng.s = 1;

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
  // Extra data behind the used area: [extraBegin, extraEnd).
  std::uint64_t extraBegin = 0, extraEnd = 0;
  if (layout == "dlplay") {
    extraBegin = used;
    extraEnd = std::min<std::uint64_t>(used + 4096, size);
  } else if (layout == "data-end") {
    extraBegin = size - 1000;
    extraEnd = extraBegin + 1;
  }

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror("gen_image: open");
    return 1;
  }
  std::vector<unsigned char> block(kBlock);
  for (std::uint64_t pos = 0; pos < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - pos));
    unsigned char* b = block.data();
    // Content part of this block, then filler.
    const std::uint64_t contentEnd = std::max(used, std::uint64_t{512});
    std::size_t k = 0;
    if (layout != "all-ff" && pos < contentEnd) {
      k = static_cast<std::size_t>(std::min<std::uint64_t>(n, contentEnd - pos));
      rng.Fill(b, k);
    }
    std::memset(b + k, filler, n - k);
    if (pos == 0) {
      if (layout == "all-ff") std::memset(b, 0xFF, 512);
      for (int i = 0; i < 4; ++i) b[0x80 + i] = static_cast<unsigned char>(used >> (8 * i));
    }
    for (std::uint64_t j = std::max(pos, extraBegin); j < std::min(pos + n, extraEnd); ++j) {
      unsigned char v = static_cast<unsigned char>(rng.Next());
      if (v == 0x00 || v == 0xFF) v = 0x42;  // every byte there is data
      b[j - pos] = v;
    }
    WriteAll(fd, b, n);
    pos += n;
  }
  if (::close(fd) != 0) {
    std::perror("gen_image: close");
    return 1;
  }
  return 0;
}
