// The rules of romtrim as the batch test reads them in the README, written
// again here so that the test never asks the code it checks what to expect:
// the kept length, the cartridge size a restore pads to, the names of the
// outputs, and the digests a DAT lists.
#ifndef VAMU_TESTS_CLI_BATCH_MODEL_H
#define VAMU_TESTS_CLI_BATCH_MODEL_H

#include <gcrypt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace batch {

using Bytes = std::vector<unsigned char>;

constexpr std::uint64_t kMargin = 512;
constexpr std::size_t kUsedSizeAt = 0x80;
constexpr std::size_t kCapacityAt = 0x14;

inline std::uint32_t Le32(const Bytes& b, std::size_t at) {
  if (b.size() < at + 4) return 0;
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// The kept length of a DS image (unit code 0, so 0x210 plays no part): the
// used size plus a margin, and everything up to a margin past the last byte
// before the run of one filler value (0x00 or 0xFF) that ends the file;
// never more than the file.
inline std::uint64_t KeptLength(const Bytes& b) {
  const std::uint64_t size = b.size();
  const std::uint64_t base = std::uint64_t{Le32(b, kUsedSizeAt)} + kMargin;
  if (base >= size) return size;
  const unsigned char last = b.back();
  if (last != 0x00 && last != 0xFF) return size;
  std::uint64_t runStart = size;
  while (runStart > base && b[runStart - 1] == last) --runStart;
  if (runStart <= base) return base;
  return std::min(runStart - 1 + kMargin, size);
}

inline Bytes Trimmed(const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<long>(KeptLength(b))); }

// The size a restore pads to: the capacity byte's 128 KiB << n when it is a
// DS capacity (at most 0x0C) that holds the file, else the next power of two.
inline std::uint64_t CartridgeSize(const Bytes& b) {
  if (b.size() > kCapacityAt && b[kCapacityAt] <= 0x0C) {
    const std::uint64_t capacity = std::uint64_t{128 << 10} << b[kCapacityAt];
    if (capacity >= b.size()) return capacity;
  }
  std::uint64_t p = 1;
  if (b.empty()) return 0;
  while (p < b.size()) p <<= 1;
  return p;
}

// The filler a restore without --fill pads with: the one the copy ends in
// (0x00 or 0xFF), else 0xFF.
inline unsigned char RestoreFill(const Bytes& b) {
  return !b.empty() && (b.back() == 0x00 || b.back() == 0xFF) ? b.back() : 0xFF;
}

inline Bytes Padded(const Bytes& b, std::uint64_t size, unsigned char fill) {
  Bytes out = b;
  if (size > out.size()) out.resize(size, fill);
  return out;
}

inline bool EndsNoCase(const std::string& s, const std::string& lowerEnding) {
  if (s.size() < lowerEnding.size()) return false;
  for (std::size_t i = 0; i < lowerEnding.size(); ++i) {
    char c = s[s.size() - lowerEnding.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerEnding[i]) return false;
  }
  return true;
}

inline bool IsImageName(const std::string& name) { return EndsNoCase(name, ".nds") || EndsNoCase(name, ".ids"); }
inline bool IsArchiveName(const std::string& name) { return EndsNoCase(name, ".zip") || EndsNoCase(name, ".7z"); }

// Game.nds -> Game_trim.nds, Game.IDS -> Game_trim.ids.
inline std::optional<std::string> TrimmedName(const std::string& name) {
  if (EndsNoCase(name, ".nds")) return name.substr(0, name.size() - 4) + "_trim.nds";
  if (EndsNoCase(name, ".ids")) return name.substr(0, name.size() - 4) + "_trim.ids";
  return std::nullopt;
}

// Game_trim.nds -> Game.nds, the extension as it was spelt.
inline std::optional<std::string> RestoredName(const std::string& name) {
  if (!EndsNoCase(name, "_trim.nds") && !EndsNoCase(name, "_trim.ids")) return std::nullopt;
  return name.substr(0, name.size() - 9) + name.substr(name.size() - 4);
}

// A zip's or a 7z's first bytes.
inline bool LooksLikeArchive(const Bytes& b) {
  static const unsigned char zip[] = {'P', 'K', 3, 4};
  static const unsigned char sevenZip[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  return (b.size() >= 4 && std::equal(zip, zip + 4, b.begin())) ||
         (b.size() >= 6 && std::equal(sevenZip, sevenZip + 6, b.begin()));
}

struct Digests {
  std::string crc32, md5, sha1;
  bool operator==(const Digests& o) const { return crc32 == o.crc32 && md5 == o.md5 && sha1 == o.sha1; }
};

inline std::string Hex(const unsigned char* p, std::size_t n) {
  std::string s;
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    s += two;
  }
  return s;
}

inline Digests DigestsOf(const Bytes& b) {
  static const bool ready = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
  unsigned char crc[4], md5[16], sha1[20];
  gcry_md_hash_buffer(GCRY_MD_CRC32, crc, b.data(), b.size());
  gcry_md_hash_buffer(GCRY_MD_MD5, md5, b.data(), b.size());
  gcry_md_hash_buffer(GCRY_MD_SHA1, sha1, b.data(), b.size());
  return {Hex(crc, 4), Hex(md5, 16), Hex(sha1, 20)};
}

}  // namespace batch

#endif  // VAMU_TESTS_CLI_BATCH_MODEL_H
