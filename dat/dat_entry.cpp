// What both DAT forms share: checking a rom's fields, and line numbers.
#include <algorithm>
#include <utility>

#include "dat_readers.h"

namespace vamu {
namespace dat_reading {
namespace {

// Turns a rom's fields from text into numbers and bytes and appends it to the DAT's entries, or
// records one warning and drops it. AddRom checks size, CRC-32, MD5 and SHA-1 in that order and
// stops at the first that is absent or malformed, so an entry is complete once it is in the list.
// Fail empties that list when the file as a whole does not read. DescribeDatWarning later joins a
// warning's separate fields into a sentence.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 2 * length hex digits, either case, into bytes.
bool ParseHex(const std::string& text, std::uint8_t* out, std::size_t length) {
  // Checked first so that the indexing below stays in bounds. "9D1B211A" with length 4 gives the
  // bytes 9D 1B 21 1A. A bad digit part-way leaves earlier bytes written, so out is to be dropped
  // on false.
  if (text.size() != 2 * length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const int hi = HexValue(text[2 * i]);
    const int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

// Decimal digits only, and no wrap.
bool ParseSize(const std::string& text, std::uint64_t& out) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow wraps silently. With v at
    // 1844674407370955161, a digit 5 passes and gives the largest 64-bit value, while a 6 lowers
    // the bound to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  out = v;
  return true;
}

}  // namespace

void AddRom(const RawRom& rom, DatFile& dat) {
  if (rom.status == "nodump") return;  // listed as known but never dumped: nothing to match

  const std::string& who = !rom.game.empty() ? rom.game : rom.name;
  // The empty value is what DescribeDatWarning goes by: it then prints just the reason, as in
  // "skipped: it has no MD5".
  auto missing = [&](const char* field) {
    dat.warnings.push_back({rom.line, who, field, std::string(), std::string("it has no ") + field});
  };
  auto bad = [&](const char* field, const std::string& value, const char* reason) {
    dat.warnings.push_back({rom.line, who, field, value, reason});
  };

  DatEntry e;
  if (rom.size.empty()) return missing("size");
  if (!ParseSize(rom.size, e.size)) return bad("size", rom.size, "is not a number of bytes");

  std::uint8_t crc[4];
  if (rom.crc.empty()) return missing("CRC-32");
  if (!ParseHex(rom.crc, crc, 4)) return bad("CRC-32", rom.crc, "is not 8 hex digits");
  // The first digit pair is the most significant byte. Each byte is widened before the shift, as
  // it would otherwise be promoted to a signed int.
  e.digests.crc32 = std::uint32_t{crc[0]} << 24 | std::uint32_t{crc[1]} << 16 |
                    std::uint32_t{crc[2]} << 8 | std::uint32_t{crc[3]};

  if (rom.md5.empty()) return missing("MD5");
  if (!ParseHex(rom.md5, e.digests.md5.data(), 16)) return bad("MD5", rom.md5, "is not 32 hex digits");
  if (rom.sha1.empty()) return missing("SHA-1");
  if (!ParseHex(rom.sha1, e.digests.sha1.data(), 20)) return bad("SHA-1", rom.sha1, "is not 40 hex digits");

  e.name = rom.game.empty() ? rom.name : rom.game;
  e.romName = rom.name;
  e.serial = rom.serial.empty() ? rom.gameSerial : rom.serial;
  e.crcText = rom.crc;
  e.md5Text = rom.md5;
  e.sha1Text = rom.sha1;
  e.status = rom.status;
  e.line = rom.line;
  e.gameIndex = rom.gameIndex;
  dat.entries.push_back(std::move(e));
}

void WarnNoRom(DatFile& dat, std::size_t line, const std::string& game) {
  dat.warnings.push_back({line, game, std::string(), std::string(), "it lists no rom"});
}

void Fail(DatFile& dat, std::size_t line, std::string message) {
  dat.status = DatStatus::Malformed;
  dat.errorLine = line;
  dat.error = std::move(message);
  dat.entries.clear();
}

LineTable::LineTable(std::string_view content) {
  starts_.push_back(0);
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\n') starts_.push_back(i + 1);
  }
}

std::size_t LineTable::LineOf(std::size_t offset) const {
  return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                                  starts_.begin());
}

}  // namespace dat_reading

std::string DescribeDatWarning(const DatWarning& w,
                               const std::function<std::string(const std::string&)>& quote) {
  std::string text = "entry " + (w.entry.empty() ? std::string("(no name)") : quote(w.entry)) + " skipped: ";
  if (w.value.empty()) return text + w.reason;
  return text + "its " + w.field + " " + quote(w.value) + " " + w.reason;
}

}  // namespace vamu
