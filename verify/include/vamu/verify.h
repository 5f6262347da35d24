// Vamu ROM Trimmer: the checksums of an image as it would be restored, and
// its match in DAT files of known-good dumps. Joins the core's reading of an
// image with the digests and DAT lookup of dat/, on its own or in the read
// of a restore or a trim, which then writes only what it is to. Reads the
// image once; no output, no exits, no exceptions.
#ifndef VAMU_VERIFY_H
#define VAMU_VERIFY_H

#include <cstdint>
#include <optional>
#include <string>

#include "vamu/dat_index.h"
#include "vamu/digest.h"
#include "vamu/rom_stream.h"
#include "vamu/rom_trim.h"

namespace vamu {

struct VerifyResult {
  ReadReport read;  // how the reading went; the file's size and header
  DigestStatus digestStatus = DigestStatus::Ok;
  // The image as it would be restored: by the DAT's matching entry when
  // there is one, else by the capacity rule with the filler asked for.
  std::uint64_t size = 0;
  unsigned char fill = 0xFF;
  bool capacityUnknown = false;  // the rule took the next power of two
  Digests digests;
  std::string gameCode;              // from the header (0x00C)
  const DatEntry* match = nullptr;   // with a DAT: the entry whose digests all agree
};

// `fill`: the one filler to try; without it 0xFF, and with a DAT 0xFF then
// 0x00. `index` may be null (no DAT). The read takes `options`: its
// `progress` is told of the bytes read, and its `stopRequested` is asked
// between blocks, and then between the DAT's candidates and slices of
// filler hashed (a stopped read or look-up fails with error EINTR).
// Nothing is hashed when digestStatus is not Ok, nor looked up when the read
// failed. A look-up that could not be made (out of memory) has digestStatus
// LookupFailed, and no match.
VerifyResult VerifyImage(const ImageSource& input, std::optional<unsigned char> fill,
                         const DatIndex* index, const ReadOptions& options);

struct VerifiedRestoreResult {
  // The checksums and the match, as VerifyImage gives them, once the image
  // was read whole (verify.read.outcome Done); else verify.read tells how
  // far the restore got.
  VerifyResult verify;
  RestoreReport restore;
  // No match, and unmatched images are not restored: nothing was written
  // (restore.error Errc::not_settled, or an image already full in place).
  bool refused = false;
};

// Restores `input` into `output` as RestoreRom does, to the size and
// filler of the DAT entry that the image matches, reading the image once:
// its bytes are hashed as they are copied to the temporary file, and the
// entry is looked up before any padding is written. `fill` is tried as in
// VerifyImage. An image that matches no entry is restored by the capacity
// rule (with `fill`, or 0xFF) when `restoreUnmatched`, and refused
// otherwise. `options` gives everything but the size and filler (its
// `size`, `fill`, `copied` and `settle` are this call's own). A dry run,
// which copies nothing, reads the image through VerifyImage; so does an
// image already full in place, which is then restored again only when its
// entry is larger. A look-up stopped by `options.stopRequested` writes
// nothing and fails with error EINTR (restore and verify.read alike);
// one that failed writes nothing and says so by verify.digestStatus.
// A dry run of a stream reads it twice.
VerifiedRestoreResult VerifiedRestore(const ImageSource& input, const std::string& output,
                                      std::optional<unsigned char> fill, const DatIndex& index,
                                      bool restoreUnmatched, const RestoreOptions& options);

struct VerifiedTrimResult {
  // The checksums and the match, as VerifyImage gives them, once the image
  // was read whole (verify.read.outcome Done); else verify.read tells how
  // far the trim got.
  VerifyResult verify;
  TrimReport trim;
  // No match, and unmatched images are not trimmed: nothing was written
  // (trim.error Errc::not_settled; on a dry run, no trim was tried).
  bool refused = false;
};

// Trims `input` into `output` as TrimRom does (in place too), and looks the
// image up in the DATs in the same read: the image as it would be restored
// (the kept bytes as they are copied, then the cut tail's filler, which the
// trim's scan has found, from memory; a stream's every byte as it comes) is
// hashed as VerifyImage hashes it, and looked up before the output is
// committed. `fill` is tried as in VerifyImage. An image that matches no
// entry is trimmed when `trimUnmatched`, and refused otherwise: nothing is
// written. `options` gives everything but the hooks (its `copied` and
// `accept` are this call's own). A dry run, which copies nothing, reads the
// image through VerifyImage first. A look-up stopped by
// `options.stopRequested` writes nothing and fails with error EINTR (trim
// and verify.read alike); one that failed writes nothing and says so by
// verify.digestStatus.
VerifiedTrimResult VerifiedTrim(const ImageSource& input, const std::string& output,
                                std::optional<unsigned char> fill, const DatIndex& index, bool trimUnmatched,
                                const TrimOptions& options);

}  // namespace vamu

#endif  // VAMU_VERIFY_H
