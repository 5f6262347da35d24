// Checksums of an image as restored, and its match in DAT files.
#include "vamu/verify.h"

#include <functional>
#include <vector>

#include "vamu/rom_stream.h"

namespace vamu {

namespace {

using BlockHandler = std::function<void(const unsigned char*, std::size_t)>;

// The image read once through `read` (of a file or a stream).
VerifyResult Verify(const std::function<ReadReport(const BlockHandler&)>& readImage, std::optional<unsigned char> fill,
                    const DatIndex* index) {
  VerifyResult result;
  // One pass over the file feeds both: the CRC-32 alone tells the candidates
  // apart cheaply, and only a candidate gets its MD5 and SHA-1 finished.
  Hasher all(DigestMode::All);
  Hasher crc(DigestMode::Crc32Only);
  result.digestStatus = all.status() != DigestStatus::Ok ? all.status() : crc.status();
  if (result.digestStatus != DigestStatus::Ok) return result;
  result.read = readImage([&](const unsigned char* data, std::size_t length) {
    all.Update(data, length);
    crc.Update(data, length);
  });
  if (result.read.outcome != FileOutcome::Done) return result;
  const std::vector<unsigned char>& header = result.read.header;
  const std::uint64_t fileSize = result.read.fileSize;
  result.gameCode = ReadGameCode(header.data(), header.size());

  auto digestsAt = [](const Hasher& base, std::uint64_t read, std::uint64_t size, unsigned char f) {
    Hasher h = base.Copy();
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
        const Digests quick = digestsAt(crc, fileSize, size, f);
        const std::vector<const DatEntry*> found = index->Find(result.gameCode, size, quick.crc32);
        if (!found.empty()) {
          const Digests full = digestsAt(all, fileSize, size, f);
          for (const DatEntry* e : found) {
            if (Matches(*e, size, full)) {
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
  result.size = ComputeCartridgeSize(header.data(), header.size(), fileSize);
  result.capacityUnknown = IsCapacityUnknown(header.data(), header.size());
  result.fill = fill.value_or(0xFF);
  result.digests = digestsAt(all, fileSize, result.size, result.fill);
  return result;
}

}  // namespace

VerifyResult VerifyImage(const std::string& path, std::optional<unsigned char> fill, const DatIndex* index,
                         const ReadOptions& options) {
  return Verify([&](const BlockHandler& sink) { return ReadRomFile(path, sink, options); }, fill, index);
}

VerifyResult VerifyImageStream(const ImageStream& input, std::optional<unsigned char> fill,
                               const DatIndex* index, const ReadOptions& options) {
  return Verify([&](const BlockHandler& sink) { return ReadRomStream(input, sink, options); }, fill, index);
}

}  // namespace vamu
