// Checksums of an image as restored, and its match in DAT files.
#include "verify.h"

#include <vector>

using namespace vamu;

VerifyResult VerifyImage(const std::string& path, std::optional<unsigned char> fill,
                         const vamu::DatIndex* index, const ReadOptions& options) {
  VerifyResult result;
  // One pass over the file feeds both: the CRC-32 alone tells the candidates
  // apart cheaply, and only a candidate gets its MD5 and SHA-1 finished.
  vamu::Hasher all(vamu::DigestMode::All);
  vamu::Hasher crc(vamu::DigestMode::Crc32Only);
  result.digestStatus = all.status() != vamu::DigestStatus::Ok ? all.status() : crc.status();
  if (result.digestStatus != vamu::DigestStatus::Ok) return result;
  result.read = ReadRomFile(
      path,
      [&](const unsigned char* data, std::size_t length) {
        all.Update(data, length);
        crc.Update(data, length);
      },
      options);
  if (result.read.outcome != FileOutcome::Done) return result;
  const std::vector<unsigned char>& header = result.read.header;
  const std::uint64_t fileSize = result.read.fileSize;
  if (header.size() >= 0x10) result.gameCode.assign(reinterpret_cast<const char*>(header.data()) + 0x0C, 4);
  while (!result.gameCode.empty() && result.gameCode.back() == '\0') result.gameCode.pop_back();

  auto digestsAt = [](const vamu::Hasher& base, std::uint64_t read, std::uint64_t size, unsigned char f) {
    vamu::Hasher h = base.Copy();
    h.UpdateFill(f, size - read);
    return h.Result();
  };

  if (index != nullptr) {
    std::vector<unsigned char> fills;
    if (fill) {
      fills.push_back(*fill);
    } else {
      fills = {0xFF, 0x00};
    }
    for (std::uint64_t size : index->CandidateSizes(result.gameCode, fileSize)) {
      for (unsigned char f : fills) {
        const vamu::Digests quick = digestsAt(crc, fileSize, size, f);
        const std::vector<const vamu::DatEntry*> found = index->Find(result.gameCode, size, quick.crc32);
        if (!found.empty()) {
          const vamu::Digests full = digestsAt(all, fileSize, size, f);
          for (const vamu::DatEntry* e : found) {
            if (vamu::Matches(*e, size, full)) {
              result.match = e;
              result.size = size;
              result.fill = f;
              result.digests = full;
              return result;
            }
          }
        }
        if (size == fileSize) break;  // no filler to vary
      }
    }
  }
  // By the capacity rule, as a restore without a DAT would write it.
  const std::uint64_t headerLength = header.size();
  result.size = ComputeCartridgeSize(header.data(), static_cast<std::size_t>(headerLength), fileSize);
  result.capacityUnknown = headerLength > kDeviceCapacityOffset && ReadCapacity(header.data(), header.size()) == 0;
  result.fill = fill.value_or(0xFF);
  result.digests = digestsAt(all, fileSize, result.size, result.fill);
  return result;
}
