// Checksums of an image as restored, and its match in DAT files.
#include "vamu/verify.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include "vamu/rom_stream.h"

namespace vamu {

namespace {

// How the look-up of an image ended: with its size, filler and digests
// (matched or by the capacity rule), stopped on request, or failed (the
// result's digestStatus says why).
enum class Lookup { Done, Stopped, Failed };

// The filler is hashed in slices of this many bytes, the stop asked between them.
constexpr std::uint64_t kFillSlice = std::uint64_t{16} << 20;

// What one pass over an image feeds: every digest of its bytes, and its
// header for the game code and capacity. A DAT entry larger than the image
// is tried by its CRC-32 first, joined from the image's and the filler's
// without hashing the filler; only an entry whose size and CRC-32 agree
// gets the filler hashed for its MD5 and SHA-1.
class ImageDigests {
 public:
  ImageDigests() : all_(DigestMode::All) {}

  const std::vector<unsigned char>& Header() const { return header_; }
  DigestStatus Status() const { return all_.status(); }

  void Update(const unsigned char* data, std::size_t length) {
    const std::size_t head = static_cast<std::size_t>(
        std::min<std::uint64_t>(length, kHeaderSize - std::min<std::uint64_t>(kHeaderSize, size_)));
    header_.insert(header_.end(), data, data + head);
    all_.Update(data, length);
    size_ += length;
    if (length > 0) last_ = data[length - 1];
  }

  // The image as it would be restored, by the bytes fed: its DAT match (with
  // an index), else the capacity rule with `fill` (or the filler a restore
  // given none appends, from the last byte fed). `stop` (may be
  // empty) is asked between candidates and between slices of filler.
  Lookup Match(std::optional<unsigned char> fill, const DatIndex* index, const std::function<bool()>& stop,
               VerifyResult& result) const {
    try {
      result.gameCode = ReadGameCode(header_.data(), header_.size());
      result.match = nullptr;
      if (index != nullptr) {
        const Lookup found = FindEntry(fill, *index, stop, result);
        if (found != Lookup::Done || result.match != nullptr) return found;
      }
      result.size = ComputeCartridgeSize(header_.data(), header_.size(), size_);
      result.capacityUnknown = IsCapacityUnknown(header_.data(), header_.size());
      result.fill = fill.value_or(RestoreFiller(last_));
      return DigestsAt(result.size, result.fill, stop, result.digests, result);
    } catch (...) {
      // Out of memory (or a callback that threw).
      return LookupFailed(result);
    }
  }

 private:
  static bool Stop(const std::function<bool()>& stop) { return stop && stop(); }

  // No answer, which is not "no match": the result says it failed.
  static Lookup LookupFailed(VerifyResult& result) {
    result.match = nullptr;
    result.digestStatus = DigestStatus::LookupFailed;
    return Lookup::Failed;
  }

  // Every digest of the image padded with `f` to `size`, the filler hashed
  // on a copy of the image's hash.
  Lookup DigestsAt(std::uint64_t size, unsigned char f, const std::function<bool()>& stop, Digests& out,
                   VerifyResult& result) const {
    Hasher h = all_.Copy();
    if (h.status() != DigestStatus::Ok) {
      result.digestStatus = h.status();
      return Lookup::Failed;
    }
    for (std::uint64_t left = size - size_; left > 0;) {
      if (Stop(stop)) return Lookup::Stopped;
      const std::uint64_t slice = std::min(left, kFillSlice);
      h.UpdateFill(f, slice);
      left -= slice;
    }
    out = h.Result();
    return Lookup::Done;
  }

  // The entry the image matches, padded with a filler tried to a size the
  // index lists: result.match stays null when there is none.
  Lookup FindEntry(std::optional<unsigned char> fill, const DatIndex& index, const std::function<bool()>& stop,
                   VerifyResult& result) const {
    std::vector<FillCrc32> fills;
    if (fill) {
      fills.emplace_back(*fill);
    } else {
      fills = {FillCrc32(0xFF), FillCrc32(0x00)};
    }
    const std::optional<std::vector<std::uint64_t>> sizes = index.CandidateSizes(result.gameCode, size_);
    if (!sizes) return LookupFailed(result);
    const std::uint32_t crc = all_.Result().crc32;
    for (const std::uint64_t size : *sizes) {
      if (Stop(stop)) return Lookup::Stopped;
      for (const FillCrc32& f : fills) {
        const std::optional<std::vector<const DatEntry*>> found =
            index.Find(result.gameCode, size, f.Append(crc, size - size_));
        if (!found) return LookupFailed(result);
        if (!found->empty()) {
          Digests full;
          if (const Lookup hashed = DigestsAt(size, f.fill(), stop, full, result); hashed != Lookup::Done) {
            return hashed;
          }
          for (const DatEntry* e : *found) {
            if (Matches(*e, size, full)) {
              result.match = e;
              result.size = size;
              result.fill = f.fill();
              result.digests = full;
              result.capacityUnknown = false;
              return Lookup::Done;
            }
          }
        }
        if (size == size_) break;  // no filler to vary
      }
    }
    return Lookup::Done;
  }

  Hasher all_;
  std::vector<unsigned char> header_;
  std::optional<unsigned char> last_;
  std::uint64_t size_ = 0;
};

// A look-up stopped on request: the image reads as a read stopped at its end.
void TakeStop(ReadReport& read) {
  read.outcome = FileOutcome::InputReadFailed;
  read.error = ErrnoError(EINTR);
}

// The restore's own words for what a DAT match settled.
void TakeMatch(VerifiedRestoreResult& result) {
  if (result.verify.match == nullptr) return;
  // The size is the entry's, not the capacity rule's.
  result.restore.capacityUnknown = false;
  result.restore.capacityBelowSize = false;
}

}  // namespace

VerifyResult VerifyImage(const ImageSource& source, std::optional<unsigned char> fill, const DatIndex* index,
                         const ReadOptions& options) {
  VerifyResult result;
  ImageDigests digests;
  result.digestStatus = digests.Status();
  if (result.digestStatus != DigestStatus::Ok) return result;
  result.read =
      ReadRom(source, [&](const unsigned char* data, std::size_t length) { digests.Update(data, length); }, options);
  if (result.read.outcome != FileOutcome::Done) return result;
  if (digests.Match(fill, index, options.stopRequested, result) == Lookup::Stopped) TakeStop(result.read);
  return result;
}

namespace {

// Reads the image through VerifyImage ahead of a write that passes no
// bytes to hash (a dry run, an image already full in place): true when the
// write is to go ahead. Otherwise `written` takes how the read failed, or
// `refused` is set for an image of no entry not to be written (a failed
// digest says why by verify.digestStatus).
bool VerifyAhead(const ImageSource& source, std::optional<unsigned char> fill, const DatIndex& index,
                 bool writeUnmatched, const ProgressOptions& progress, VerifyResult& verify, FileReport& written,
                 bool& refused) {
  ReadOptions read;
  static_cast<ProgressOptions&>(read) = progress;
  verify = VerifyImage(source, fill, &index, read);
  if (verify.digestStatus != DigestStatus::Ok) return false;
  if (verify.read.outcome != FileOutcome::Done) {
    written = verify.read;
    return false;
  }
  if (verify.match == nullptr && !writeUnmatched) {
    refused = true;
    return false;
  }
  return true;
}

// Reads the image through VerifyImage, then restores it by what was found
// (on a dry run, or for an image already full in place, nothing is read twice).
void VerifyThenRestore(const ImageSource& source, const std::string& output, std::optional<unsigned char> fill,
                       const DatIndex& index, bool restoreUnmatched, RestoreOptions& restore,
                       VerifiedRestoreResult& result) {
  if (!VerifyAhead(source, fill, index, restoreUnmatched, restore, result.verify, result.restore, result.refused))
    return;
  if (result.verify.match != nullptr) restore.size = result.verify.size;
  restore.fill = result.verify.fill;
  result.restore = RestoreRom(source, output, restore);
  TakeMatch(result);
}

}  // namespace

namespace {

// The digests of an image taken from the bytes a write passes through its
// `copied` hook, and its match looked up when the write asks whether to go
// on: one read for the write and the check alike.
class PassedDigests {
 public:
  PassedDigests(std::optional<unsigned char> fill, const DatIndex& index, bool writeUnmatched,
                const std::function<bool()>& stop, VerifyResult& verify, bool& refused)
      : fill_(fill), index_(index), writeUnmatched_(writeUnmatched), stop_(stop), verify_(verify), refused_(refused) {
    verify_.digestStatus = digests_.Status();
  }

  bool Ready() const { return verify_.digestStatus == DigestStatus::Ok; }
  void Copied(const unsigned char* data, std::size_t length) { digests_.Update(data, length); }

  // Looks the image up, once all of it has passed: false (the write then
  // leaves nothing) when the look-up was stopped or failed, or found no
  // entry and unmatched images are not written.
  bool Settle() {
    settled_ = true;
    looked_ = digests_.Match(fill_, &index_, stop_, verify_);
    if (looked_ != Lookup::Done) return false;
    if (verify_.match == nullptr && !writeUnmatched_) {
      refused_ = true;
      return false;
    }
    return true;
  }
  bool Settled() const { return settled_; }

  // Once the write returned `written`: whether the image was looked up
  // whole, which verify.read then says. Otherwise verify.read tells how far
  // the write got (a stopped look-up's EINTR into `written` too), or the
  // digest status why the look-up failed.
  bool Finish(FileReport& written) {
    ReadReport& read = verify_.read;
    if (!settled_) {
      static_cast<FileReport&>(read) = written;
      return false;
    }
    if (looked_ == Lookup::Stopped) {
      // Declined to settle, which is the stop's EINTR, not a refusal.
      written.error = ErrnoError(EINTR);
      static_cast<FileReport&>(read) = written;
      return false;
    }
    if (looked_ == Lookup::Failed) return false;
    // The whole image went through the digests, the header with it.
    read.outcome = FileOutcome::Done;
    read.error.clear();
    read.fileSize = read.resultSize = written.fileSize;
    read.declaredSize = written.declaredSize;
    read.notImage = written.notImage;
    read.shortImage = written.shortImage;
    read.header = digests_.Header();
    return true;
  }

 private:
  ImageDigests digests_;
  std::optional<unsigned char> fill_;
  const DatIndex& index_;
  bool writeUnmatched_;
  const std::function<bool()>& stop_;
  VerifyResult& verify_;
  bool& refused_;
  bool settled_ = false;
  Lookup looked_ = Lookup::Done;
};

}  // namespace

VerifiedRestoreResult VerifiedRestore(const ImageSource& source, const std::string& output,
                                      std::optional<unsigned char> fill, const DatIndex& index,
                                      bool restoreUnmatched, const RestoreOptions& options) {
  VerifiedRestoreResult result;
  RestoreOptions restore = options;
  restore.size = 0;
  restore.fill = fill.value_or(0xFF);
  restore.copied = nullptr;
  restore.settle = nullptr;
  if (options.dryRun) {
    VerifyThenRestore(source, output, fill, index, restoreUnmatched, restore, result);
    return result;
  }

  PassedDigests passed(fill, index, restoreUnmatched, options.stopRequested, result.verify, result.refused);
  if (!passed.Ready()) return result;
  restore.copied = [&](const unsigned char* data, std::size_t length) { passed.Copied(data, length); };
  restore.settle = [&](std::uint64_t& size, unsigned char& f) {
    if (!passed.Settle()) return false;  // nothing is written
    size = result.verify.size;
    f = result.verify.fill;
    return true;
  };
  result.restore = RestoreRom(source, output, restore);
  if (!passed.Finish(result.restore)) {
    if (passed.Settled() || result.restore.outcome != FileOutcome::Done) return result;
    // Done without a copy: an image already full in place, of which only
    // the header was read. Its entry may still be larger than the file.
    restore.copied = nullptr;
    restore.settle = nullptr;
    VerifyThenRestore(source, output, fill, index, restoreUnmatched, restore, result);
    return result;
  }
  TakeMatch(result);
  return result;
}

VerifiedTrimResult VerifiedTrim(const ImageSource& source, const std::string& output,
                                std::optional<unsigned char> fill, const DatIndex& index, bool trimUnmatched,
                                const TrimOptions& options) {
  VerifiedTrimResult result;
  TrimOptions trim = options;
  trim.copied = nullptr;
  trim.accept = nullptr;
  if (options.dryRun) {
    // Nothing is copied: the image is read through VerifyImage, and the dry
    // trim then only scans its tail.
    if (VerifyAhead(source, fill, index, trimUnmatched, options, result.verify, result.trim, result.refused))
      result.trim = TrimRom(source, output, trim);
    return result;
  }

  PassedDigests passed(fill, index, trimUnmatched, options.stopRequested, result.verify, result.refused);
  if (!passed.Ready()) return result;
  trim.copied = [&](const unsigned char* data, std::size_t length) { passed.Copied(data, length); };
  trim.accept = [&] { return passed.Settle(); };
  result.trim = TrimRom(source, output, trim);
  passed.Finish(result.trim);
  return result;
}

}  // namespace vamu
