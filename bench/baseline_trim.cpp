// The straightforward trim, for comparison: read the whole image into one
// buffer, find the kept length with a forward scan, write the prefix.
//
//   baseline_trim INPUT OUTPUT
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: baseline_trim INPUT OUTPUT\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  unsigned char header[512] = {};
  std::fread(header, 1, sizeof header, in);
  std::fseek(in, 0, SEEK_END);
  const std::uint64_t size = static_cast<std::uint64_t>(std::ftell(in));
  // Little-endian: bytes 00 10 00 00 give 0x1000, 4096. Widening each byte first keeps the shifts,
  // and the 512 added later, from overflowing.
  const std::uint64_t used = std::uint64_t{header[0x80]} | std::uint64_t{header[0x81]} << 8 |
                             std::uint64_t{header[0x82]} << 16 | std::uint64_t{header[0x83]} << 24;
  // malloc(0) may return null, which would pass for running out of memory.
  unsigned char* image = static_cast<unsigned char*>(std::malloc(size ? size : 1));
  if (!image) {
    std::fprintf(stderr, "baseline_trim: out of memory\n");
    return 1;
  }
  std::fseek(in, 0, SEEK_SET);
  const std::uint64_t got = std::fread(image, 1, size, in);
  std::fclose(in);
  if (got != size) {
    std::fprintf(stderr, "baseline_trim: short read\n");
    return 1;
  }

  std::uint64_t kept = used + 512;
  // The output is never longer than the input.
  if (kept >= size) {
    kept = size;
  } else {
    for (std::uint64_t j = kept; j < size; ++j) {
      // Each later non-filler byte overwrites kept, so the last one decides. With size 4096, a
      // byte at 2000 gives 2512; another at 3900 would give 4412, capped to 4096.
      if (image[j] != 0x00 && image[j] != 0xFF) kept = j + 512 < size ? j + 512 : size;
    }
  }

  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::perror(argv[2]);
    std::free(image);
    return 1;
  }
  const bool ok = std::fwrite(image, 1, kept, out) == kept;
  // Buffered bytes may reach the disk only here, so a failed close counts as a failed write.
  const bool closed = std::fclose(out) == 0;
  std::free(image);
  if (!ok || !closed) {
    std::fprintf(stderr, "baseline_trim: write failed\n");
    return 1;
  }
  return 0;
}
