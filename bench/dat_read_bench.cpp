// Times reading a DAT of real size (7,701 entries) in both forms from a file,
// and the digests over a run of bytes held in memory: all three in one pass,
// and the CRC-32 alone. Prints the median of RUNS runs of each.
//
//   dat_read_bench [FOLDER] [RUNS] [MIB]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "big_dat.h"
#include "vamu/dat.h"

namespace {

template <typename F>
double MedianSeconds(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::size_t mib = argc > 3 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[3]))) : 256;

  const std::vector<vamu::DatEntry> entries = big_dat::Entries();
  const struct {
    const char* label;
    std::string content;
    std::string path;
  } forms[] = {
      {"clrmamepro text", big_dat::Text(entries), folder + "/big-dat-bench.dat"},
      {"Logiqx XML", big_dat::Xml(entries), folder + "/big-dat-bench.xml"},
  };
  for (const auto& f : forms) {
    std::ofstream(f.path, std::ios::binary) << f.content;
    std::size_t read = 0;
    const double s = MedianSeconds(runs, [&] { read = vamu::ReadDatFile(f.path).entries.size(); });
    std::printf("read %-16s %7.2f MB, %zu entries: %.3f s\n", f.label, static_cast<double>(f.content.size()) / 1e6, read, s);
    std::remove(f.path.c_str());
  }

  const std::vector<unsigned char> block(std::size_t{1} << 20, 0x5A);
  for (const vamu::DigestMode mode : {vamu::DigestMode::All, vamu::DigestMode::Crc32Only}) {
    const double s = MedianSeconds(runs, [&] {
      vamu::Hasher h(mode);
      for (std::size_t i = 0; i < mib; ++i) h.Update(block.data(), block.size());
      (void)h.Result();
    });
    const double fill = MedianSeconds(runs, [&] {
      vamu::Hasher h(mode);
      h.UpdateFill(0xFF, std::uint64_t{mib} << 20);
      (void)h.Result();
    });
    std::printf("digests %-10s %zu MiB from memory: %.3f s (%.0f MiB/s); as filler: %.3f s\n",
                mode == vamu::DigestMode::All ? "all three" : "CRC-32", mib, s, static_cast<double>(mib) / s, fill);
  }
  return 0;
}
