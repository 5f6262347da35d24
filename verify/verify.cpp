// Checksums of an image as restored, and its match in DAT files.
#include "vamu/verify.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "vamu/rom_stream.h"

namespace vamu {

namespace {

// What one pass over an image feeds: the CRC-32 alone tells the candidates
// apart cheaply, and only a candidate gets its MD5 and SHA-1 finished. The
// header is kept from the first bytes for the game code and capacity.
class ImageDigests {
 public:
  ImageDigests() : all_(DigestMode::All), crc_(DigestMode::Crc32Only) {}

  const std::vector<unsigned char>& Header() const { return header_; }
  DigestStatus Status() const { return all_.status() != DigestStatus::Ok ? all_.status() : crc_.status(); }

  void Update(const unsigned char* data, std::size_t length) {
    const std::size_t head = static_cast<std::size_t>(
        std::min<std::uint64_t>(length, kHeaderSize - std::min<std::uint64_t>(kHeaderSize, size_)));
    header_.insert(header_.end(), data, data + head);
    all_.Update(data, length);
    crc_.Update(data, length);
    size_ += length;
  }

  // The image as it would be restored, by the bytes fed: its DAT match (with
  // an index), else the capacity rule with `fill` (or 0xFF).
  void Match(std::optional<unsigned char> fill, const DatIndex* index, VerifyResult& result) const {
    result.gameCode = ReadGameCode(header_.data(), header_.size());
    if (index != nullptr && FindEntry(fill, *index, result)) return;
    result.match = nullptr;
    result.size = ComputeCartridgeSize(header_.data(), header_.size(), size_);
    result.capacityUnknown = IsCapacityUnknown(header_.data(), header_.size());
    result.fill = fill.value_or(0xFF);
    result.digests = DigestsAt(all_, result.size, result.fill);
  }

 private:
  Digests DigestsAt(const Hasher& base, std::uint64_t size, unsigned char f) const {
    Hasher h = base.Copy();
    h.UpdateFill(f, size - size_);
    return h.Result();
  }

  bool FindEntry(std::optional<unsigned char> fill, const DatIndex& index, VerifyResult& result) const {
    std::vector<unsigned char> fills;
    if (fill) {
      fills.push_back(*fill);
    } else {
      fills = {0xFF, 0x00};
    }
    for (std::uint64_t size : index.CandidateSizes(result.gameCode, size_)) {
      for (unsigned char f : fills) {
        const Digests quick = DigestsAt(crc_, size, f);
        const std::vector<const DatEntry*> found = index.Find(result.gameCode, size, quick.crc32);
        if (!found.empty()) {
          const Digests full = DigestsAt(all_, size, f);
          for (const DatEntry* e : found) {
            if (Matches(*e, size, full)) {
              result.match = e;
              result.size = size;
              result.fill = f;
              result.digests = full;
              return true;
            }
          }
        }
        if (size == size_) break;  // no filler to vary
      }
    }
    return false;
  }

  Hasher all_;
  Hasher crc_;
  std::vector<unsigned char> header_;
  std::uint64_t size_ = 0;
};

// The restore's own words for what a DAT match settled.
void TakeMatch(VerifiedRestoreResult& result) {
  if (result.verify.match == nullptr) return;
  // The size is the entry's, not the capacity rule's.
  result.restore.capacityUnknown = false;
  result.restore.capacityBelowSize = false;
}

// How the operations below reach an image: a file, or a stream read once.
struct ImageSource {
  using Block = std::function<void(const unsigned char*, std::size_t)>;
  std::function<ReadReport(const Block& sink, const ReadOptions& options)> read;
  std::function<RestoreReport(const RestoreOptions& options)> restore;
};

ImageSource FileSource(const std::string& input, const std::string& output) {
  return {[&input](const ImageSource::Block& sink, const ReadOptions& options) {
            return ReadRomFile(input, sink, options);
          },
          [&input, &output](const RestoreOptions& options) { return RestoreRomFile(input, output, options); }};
}

ImageSource StreamSource(const ImageStream& input, const std::string& output) {
  return {[&input](const ImageSource::Block& sink, const ReadOptions& options) {
            return ReadRomStream(input, sink, options);
          },
          [&input, &output](const RestoreOptions& options) { return RestoreRomStream(input, output, options); }};
}

VerifyResult VerifyFrom(const ImageSource& source, std::optional<unsigned char> fill, const DatIndex* index,
                        const ReadOptions& options) {
  VerifyResult result;
  ImageDigests digests;
  result.digestStatus = digests.Status();
  if (result.digestStatus != DigestStatus::Ok) return result;
  result.read =
      source.read([&](const unsigned char* data, std::size_t length) { digests.Update(data, length); }, options);
  if (result.read.outcome != FileOutcome::Done) return result;
  digests.Match(fill, index, result);
  return result;
}

// Reads the image through VerifyImage, then restores it by what was found
// (on a dry run, or for an image already full in place, nothing is read twice).
void VerifyThenRestore(const ImageSource& source, std::optional<unsigned char> fill,
                       const DatIndex& index, bool restoreUnmatched, RestoreOptions& restore,
                       VerifiedRestoreResult& result) {
  ReadOptions read;
  static_cast<ProgressOptions&>(read) = restore;
  result.verify = VerifyFrom(source, fill, &index, read);
  if (result.verify.digestStatus != DigestStatus::Ok) return;
  if (result.verify.read.outcome != FileOutcome::Done) {
    static_cast<FileReport&>(result.restore) = result.verify.read;
    return;
  }
  if (result.verify.match == nullptr && !restoreUnmatched) {
    result.refused = true;
    return;
  }
  if (result.verify.match != nullptr) restore.size = result.verify.size;
  restore.fill = result.verify.fill;
  result.restore = source.restore(restore);
  TakeMatch(result);
}

VerifiedRestoreResult RestoreVerified(const ImageSource& source, std::optional<unsigned char> fill,
                                      const DatIndex& index, bool restoreUnmatched, const RestoreOptions& options) {
  VerifiedRestoreResult result;
  RestoreOptions restore = options;
  restore.size = 0;
  restore.fill = fill.value_or(0xFF);
  restore.copied = nullptr;
  restore.settle = nullptr;
  if (options.dryRun) {
    VerifyThenRestore(source, fill, index, restoreUnmatched, restore, result);
    return result;
  }

  ImageDigests digests;
  result.verify.digestStatus = digests.Status();
  if (result.verify.digestStatus != DigestStatus::Ok) return result;
  bool settled = false;
  restore.copied = [&](const unsigned char* data, std::size_t length) { digests.Update(data, length); };
  restore.settle = [&](std::uint64_t& size, unsigned char& f) {
    settled = true;
    digests.Match(fill, &index, result.verify);
    if (result.verify.match == nullptr && !restoreUnmatched) {
      result.refused = true;
      return false;
    }
    size = result.verify.size;
    f = result.verify.fill;
    return true;
  };
  result.restore = source.restore(restore);
  if (!settled) {
    static_cast<FileReport&>(result.verify.read) = result.restore;
    if (result.restore.outcome != FileOutcome::Done) return result;
    // Done without a copy: an image already full in place, of which only
    // the header was read. Its entry may still be larger than the file.
    restore.copied = nullptr;
    restore.settle = nullptr;
    VerifyThenRestore(source, fill, index, restoreUnmatched, restore, result);
    return result;
  }
  // The whole image went through the digests, the header with it.
  ReadReport& read = result.verify.read;
  read.outcome = FileOutcome::Done;
  read.fileSize = read.resultSize = result.restore.fileSize;
  read.declaredSize = result.restore.declaredSize;
  read.notImage = result.restore.notImage;
  read.shortImage = result.restore.shortImage;
  read.header = digests.Header();
  TakeMatch(result);
  return result;
}

}  // namespace

VerifyResult VerifyImage(const std::string& path, std::optional<unsigned char> fill, const DatIndex* index,
                         const ReadOptions& options) {
  return VerifyFrom(FileSource(path, path), fill, index, options);
}

VerifyResult VerifyImageStream(const ImageStream& input, std::optional<unsigned char> fill,
                               const DatIndex* index, const ReadOptions& options) {
  return VerifyFrom(StreamSource(input, std::string()), fill, index, options);
}

VerifiedRestoreResult VerifiedRestore(const std::string& input, const std::string& output,
                                      std::optional<unsigned char> fill, const DatIndex& index,
                                      bool restoreUnmatched, const RestoreOptions& options) {
  return RestoreVerified(FileSource(input, output), fill, index, restoreUnmatched, options);
}

VerifiedRestoreResult VerifiedRestoreStream(const ImageStream& input, const std::string& output,
                                            std::optional<unsigned char> fill, const DatIndex& index,
                                            bool restoreUnmatched, const RestoreOptions& options) {
  return RestoreVerified(StreamSource(input, output), fill, index, restoreUnmatched, options);
}

}  // namespace vamu
