// The least that a trim of each image costs, for comparison with romtrim:
// what dd does to read the filler tail, and what the system does to cut a
// file or to copy bytes between files, with nothing else around them.
//
//   limits tail|cut|copy LIST
//
// LIST holds one image a line: "IMAGE KEPT [OUTPUT]". For each image,
//   tail  reads the bytes from KEPT to the end in 1 MiB reads, forward (as
//         `dd if=IMAGE of=/dev/null bs=1M iflag=skip_bytes skip=KEPT`);
//   cut   reads the tail so, then cuts IMAGE to KEPT bytes (ftruncate);
//   copy  reads the tail so, then has the kernel copy the KEPT bytes into a
//         new OUTPUT (copy_file_range), which is not flushed.
// All images are done in one process, so that the sum over a collection
// holds no start-up time per file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool ReadTail(int fd, std::uint64_t from, std::vector<unsigned char>& block) {
  for (std::uint64_t pos = from;;) {
    const ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(pos));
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
    std::fprintf(stderr, "usage: limits tail|cut|copy LIST\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode != "tail" && mode != "cut" && mode != "copy") {
    std::fprintf(stderr, "limits: unknown mode '%s'\n", argv[1]);
    return 2;
  }
  std::ifstream list(argv[2]);
  if (!list) {
    std::fprintf(stderr, "limits: cannot read '%s'\n", argv[2]);
    return 1;
  }
  std::vector<unsigned char> block(std::size_t{1} << 20);
  std::string line;
  int failed = 0;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string image, output;
    std::uint64_t kept = 0;
    if (!(fields >> image >> kept)) continue;
    fields >> output;
    const int fd = ::open(image.c_str(), mode == "cut" ? O_RDWR : O_RDONLY);
    bool ok = fd >= 0 && ReadTail(fd, kept, block);
    if (ok && mode == "cut") ok = ::ftruncate(fd, static_cast<off_t>(kept)) == 0;
    if (ok && mode == "copy") ok = !output.empty() && CopyKept(fd, output, kept);
    if (fd >= 0) ::close(fd);
    if (!ok) {
      std::fprintf(stderr, "limits: '%s': %s\n", image.c_str(), std::strerror(errno));
      ++failed;
    }
  }
  return failed ? 1 : 0;
}
