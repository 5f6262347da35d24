// The parts of the file layer that do not depend on the system.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "file_layer.h"
#include "vamu/rom_trim.h"

namespace vamu {

void SetPathEncoding(PathEncoding encoding) { file_layer::SetUtf8Paths(encoding == PathEncoding::Utf8); }

}  // namespace vamu

namespace file_layer {

vamu::FileSeen SeenAs(const FileId& id, const Stamp& stamp) {
  vamu::FileSeen seen;
  seen.exists = true;
  seen.idKnown = id.known;
  seen.volume = id.volume;
  seen.indexHigh = id.indexHigh;
  seen.index = id.index;
  seen.size = stamp.size;
  seen.modifiedNs = stamp.modifiedNs;
  seen.changedNs = stamp.changedNs;
  return seen;
}

std::string FolderOf(const std::string& path, const char* separators) {
  const std::string::size_type cut = path.find_last_of(separators);
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

int CreateUniqueTemp(const std::string& folder, std::uint32_t processSeed,
                     const std::function<int(const std::string&)>& tryCreate, std::string& created) {
  // Spread over the process and the moment, so that two runs in one folder
  // rarely meet; O_EXCL (CREATE_NEW) settles it when they do. Threads of one
  // process never draw the same number.
  static std::atomic<unsigned> counter{0};
  const std::uint32_t seed = processSeed * 2654435761u ^ static_cast<std::uint32_t>(std::time(nullptr));
  for (unsigned attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%08lx-%u.tmp", vamu::kTempFilePrefix, static_cast<unsigned long>(seed),
                  counter.fetch_add(1, std::memory_order_relaxed) + 1);
    const std::string candidate = folder + name;
    const int error = tryCreate(candidate);
    if (error == 0) {
      created = candidate;
      return 0;
    }
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

}  // namespace file_layer
