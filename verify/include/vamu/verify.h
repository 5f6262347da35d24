// Checksums of an image as it would be restored, and its match in DAT files
// of known-good dumps. Reads the image once; writes nothing.
#ifndef VAMU_CLI_VERIFY_H
#define VAMU_CLI_VERIFY_H

#include <cstdint>
#include <optional>
#include <string>

#include "dat.h"
#include "vamu/rom_trim.h"

struct VerifyResult {
  vamu::ReadReport read;  // how the reading went; the file's size and header
  vamu::DigestStatus digestStatus = vamu::DigestStatus::Ok;
  // The image as it would be restored: by the DAT's matching entry when
  // there is one, else by the capacity rule with the filler asked for.
  std::uint64_t size = 0;
  unsigned char fill = 0xFF;
  bool capacityUnknown = false;  // the rule took the next power of two
  vamu::Digests digests;
  std::string gameCode;               // from the header (0x00C)
  const vamu::DatEntry* match = nullptr;  // with a DAT: the entry whose digests all agree
};

// `fill`: the one filler to try; without it 0xFF, and with a DAT 0xFF then
// 0x00. `index` may be null (no DAT). `stop` is asked between blocks.
VerifyResult VerifyImage(const std::string& path, std::optional<unsigned char> fill,
                         const vamu::DatIndex* index, const vamu::ReadOptions& options);

#endif  // VAMU_CLI_VERIFY_H
