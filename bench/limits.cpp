// The least that a trim of each image costs, for comparison with romtrim:
// what dd does to read the filler tail, and what the system does to cut a
// file or to copy bytes between files, with nothing else around them.
//
//   limits tail|cut|cutsync|copy LIST
//
// LIST holds one image a line: "IMAGE KEPT [OUTPUT]". For each image,
//   tail  reads the bytes from KEPT to the end in 1 MiB reads, forward, into
//         a page-aligned block (as `dd if=IMAGE of=/dev/null bs=1M
//         iflag=skip_bytes skip=KEPT` does);
//   cut   reads the tail so, then cuts IMAGE to KEPT bytes (ftruncate);
//   cutsync  the same, then flushes the cut (fdatasync), as romtrim -i does;
//   copy  reads the tail so, then has the kernel copy the KEPT bytes into a
//         new OUTPUT (copy_file_range), which is not flushed.
// All images are done in one process, so that the sum over a collection
// holds no start-up time per file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

bool ReadTail(int fd, std::uint64_t from, unsigned char* block, std::size_t length) {
  for (std::uint64_t pos = from;;) {
    const ssize_t n = ::pread(fd, block, length, static_cast<off_t>(pos));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    pos += static_cast<std::uint64_t>(n);
  }
}

bool CopyKept(int in, const std::string& outPath, std::uint64_t kept) {
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return false;
  loff_t from = 0;
  bool ok = true;
  while (ok && static_cast<std::uint64_t>(from) < kept) {
    const ssize_t n = ::copy_file_range(in, &from, out, nullptr, kept - static_cast<std::uint64_t>(from), 0);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
  }
  return ::close(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: limits tail|cut|cutsync|copy LIST\n");
    return 2;
  }
  const std::string mode = argv[1];
  const bool cut = mode == "cut" || mode == "cutsync";
  if (mode != "tail" && !cut && mode != "copy") {
    std::fprintf(stderr, "limits: unknown mode '%s'\n", argv[1]);
    return 2;
  }
  std::ifstream list(argv[2]);
  if (!list) {
    std::fprintf(stderr, "limits: cannot read '%s'\n", argv[2]);
    return 1;
  }
  // Page-aligned, as dd's buffer is: the kernel's copy from the page cache
  // into a block 16 bytes off a page runs several times slower on some
  // processors.
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  void* block = nullptr;
  if (::posix_memalign(&block, 4096, kBlock) != 0) {
    std::fprintf(stderr, "limits: out of memory\n");
    return 1;
  }
  std::string line;
  int failed = 0;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string image, output;
    std::uint64_t kept = 0;
    if (!(fields >> image >> kept)) continue;
    fields >> output;
    const int fd = ::open(image.c_str(), cut ? O_RDWR : O_RDONLY);
    bool ok = fd >= 0 && ReadTail(fd, kept, static_cast<unsigned char*>(block), kBlock);
    if (ok && cut) ok = ::ftruncate(fd, static_cast<off_t>(kept)) == 0;
    if (ok && mode == "cutsync") ok = ::fdatasync(fd) == 0;
    if (ok && mode == "copy") ok = !output.empty() && CopyKept(fd, output, kept);
    if (fd >= 0) ::close(fd);
    if (!ok) {
      std::fprintf(stderr, "limits: '%s': %s\n", image.c_str(), std::strerror(errno));
      ++failed;
    }
  }
  std::free(block);
  return failed ? 1 : 0;
}
