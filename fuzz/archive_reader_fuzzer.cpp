// Fuzzes the archive reader: the input is the archive file itself (a zip or
// a 7z, by its first bytes), opened, listed, and every member read, in
// order, then the first one again (a new pass from the start). A read that
// succeeds has handed over exactly the size the member declared; one that
// fails never handed over more than that.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive_reader.h"

namespace {

std::string TempPath() {
  static const std::string path = [] {
    char name[] = "/dev/shm/romtrim-archive-fuzz-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) abort();
    close(fd);
    static std::string made = name;
    atexit([] { unlink(made.c_str()); });
    return made;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = TempPath();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();

  archive_reader::Archive archive;
  std::error_code error;
  if (!archive.Open(path, error)) return 0;
  std::vector<std::size_t> order;
  for (const archive_reader::Member& m : archive.Members()) order.push_back(m.index);
  if (!order.empty()) order.push_back(0);
  for (std::size_t index : order) {
    const archive_reader::Member& m = archive.Members()[index];
    std::uint64_t got = 0;
    archive_reader::ReadCallbacks callbacks;
    callbacks.sink = [&](const unsigned char*, std::size_t length, std::error_code&) {
      got += length;
      return true;
    };
    const std::uint64_t limit = m.sizeKnown ? m.size : archive_reader::kMaxMemberSize;
    bool ok = archive.ReadMember(m.index, callbacks, error);
    if (got > limit) abort();
    if (ok && m.sizeKnown && got != m.size) abort();
    if (ok && archive_reader::MemberProblem(m)) abort();
  }
  return 0;
}
