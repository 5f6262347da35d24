// What an image is, read from its header, and whether it is whole.
#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <vector>

#include "file_layer.h"
#include "file_steps.h"
#include "rom_header.h"
#include "vamu/rom_stream.h"
#include "vamu/rom_trim.h"

namespace vamu {


namespace {

// Where the download-play signature would start: right at the end of the
// used area.
bool HasRoomForSignature(const RomInfo& info) {
  return info.usedSize + std::uint64_t{kSignatureSize} <= info.fileSize;
}

class InspectOperation : public FileReader {
 public:
  InspectOperation(const InspectOptions& options, RomInfo& info) : FileReader(options, info), info_(info) {}

  void Run(const std::string& path) {
    if (!OpenInput(path)) return;
    ReadHeaderFields(header_, headerLength_, info_);
    file_layer::Error error;
    // The secure area lies beyond the header read; a file that ends inside
    // it has none.
    std::size_t areaLength = 0;
    if (HasWholeSecureArea()) {
      if (!input_.ReadAt(kSecureAreaOffset, area_, sizeof area_, error)) {
        Fail(FileOutcome::InputReadFailed, error);
        return;
      }
      areaLength = sizeof area_;
    }
    NoteDumpChecks(areaLength);
    if (HasRoomForSignature(info_)) {
      unsigned char mark[2];
      if (!input_.ReadAt(info_.usedSize, mark, sizeof mark, error)) {
        Fail(FileOutcome::InputReadFailed, error);
        return;
      }
      info_.downloadPlaySignature = mark[0] == 'a' && mark[1] == 'c';
    }
    // The banner, by one read where the header says it lies.
    const BannerSpan span = LocateBanner(header_, headerLength_, report_.fileSize);
    if (span.length != 0) {
      std::vector<unsigned char> banner(span.length);
      if (!input_.ReadAt(span.offset, banner.data(), banner.size(), error)) {
        Fail(FileOutcome::InputReadFailed, error);
        return;
      }
      info_.banner = ReadBanner(banner.data(), banner.size());
    }
    // The kept length, by the trim's own scan.
    total_ = report_.fileSize;
    if (!ScanKeptLength()) return;
    // The filler a restore would take, from the last byte.
    std::optional<unsigned char> last;
    if (!ReadLastByte(last)) return;
    info_.restoreFill = RestoreFiller(last);
    info_.state = StateOf(info_);
    Succeed();
  }

  // The two bytes at the used size are caught as they pass, once the
  // header has told where that is; within the header, they are taken from
  // it at the end.
  // The secure area is caught the same way, wherever it falls in the blocks,
  // and so is the banner, once the header has told where it starts; any of
  // it that lies within the header is taken from the header at the end.
  void Run(const ImageStream& in) {
    KeptLengthScanner scanner;
    unsigned char mark[2] = {};
    std::optional<unsigned char> last;
    const bool read = ReadStream(in, [&](const unsigned char* data, std::size_t length, std::error_code&) {
      const std::uint64_t start = scanner.Size();
      if (length != 0) last = data[length - 1];
      if (headerLength_ >= kUsedRomSizeOffset + 4)
        CatchBytes(data, start, length, ReadUsedRomSize(header_, headerLength_), mark, sizeof mark);
      CatchBytes(data, start, length, kSecureAreaOffset, area_, sizeof area_);
      const BannerSpan banner = LocateBanner(header_, headerLength_, std::numeric_limits<std::uint64_t>::max());
      if (banner.length != 0) CatchBytes(data, start, length, banner.offset, banner_, sizeof banner_);
      scanner.Feed(data, length);
      return true;
    });
    if (!read) return;
    ReadHeaderFields(header_, headerLength_, info_);
    NoteDumpChecks(HasWholeSecureArea() ? sizeof area_ : 0);
    if (info_.usedSize + std::size_t{2} <= headerLength_)
      std::copy(header_ + info_.usedSize, header_ + info_.usedSize + 2, mark);
    info_.downloadPlaySignature = HasRoomForSignature(info_) && mark[0] == 'a' && mark[1] == 'c';
    const BannerSpan span = LocateBanner(header_, headerLength_, report_.fileSize);
    if (span.length != 0) {
      for (std::uint64_t at = span.offset; at < span.offset + span.length && at < headerLength_; ++at)
        banner_[at - span.offset] = header_[at];
      info_.banner = ReadBanner(banner_, span.length);
    }
    report_.resultSize = scanner.Finish(static_cast<std::uint32_t>(report_.declaredSize));
    info_.restoreFill = RestoreFiller(last);
    info_.state = StateOf(info_);
    Succeed();
  }

 private:
  bool HasWholeSecureArea() const {
    return HasSecureArea(header_, headerLength_) && report_.fileSize >= kSecureAreaOffset + kSecureAreaSize;
  }

  // The secure area's fields (`areaLength` 0: none read) and the overdump.
  void NoteDumpChecks(std::size_t areaLength) {
    ReadSecureAreaFields(header_, headerLength_, area_, areaLength, info_);
    info_.overdump = info_.capacity != 0 && report_.fileSize > info_.capacity;
  }

  // Copies what of [from, from + length) the block at `start` holds into `to`.
  static void CatchBytes(const unsigned char* data, std::uint64_t start, std::size_t blockLength,
                         std::uint64_t from, unsigned char* to, std::size_t length) {
    for (std::uint64_t at = std::max(from, start); at < from + length && at < start + blockLength; ++at)
      to[at - from] = data[at - start];
  }

  RomInfo& info_;
  unsigned char area_[kSecureAreaSize] = {};
  unsigned char banner_[kMaxBannerSize] = {};  // a stream's banner, as it passed
};

}  // namespace

RomInfo InspectRom(const ImageSource& input, const InspectOptions& options) {
  RomInfo info;
  InspectOperation operation(options, info);
  if (const ImageStream* stream = input.Stream()) operation.Run(*stream);
  else operation.Run(input.Path());
  return info;
}

}  // namespace vamu
