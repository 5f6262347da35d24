// Fuzzes the clrmamepro text reader. Whatever the input, it reads or stops
// with a line inside the file; what it reads, written back in the plain
// quoted form, reads again as the same entries with no warning.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dat_readers.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Hex(const std::uint8_t* bytes, std::size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string Written(const vamu::DatFile& dat) {
  std::string t = "clrmamepro (\n\tname \"" + dat.name + "\"\n)\n";
  for (const vamu::DatEntry& e : dat.entries) {
    const std::uint8_t crc[4] = {static_cast<std::uint8_t>(e.digests.crc32 >> 24),
                                 static_cast<std::uint8_t>(e.digests.crc32 >> 16),
                                 static_cast<std::uint8_t>(e.digests.crc32 >> 8),
                                 static_cast<std::uint8_t>(e.digests.crc32)};
    t += "game (\n\tname \"" + e.name + "\"\n\trom ( name \"" + e.romName + "\" size " + std::to_string(e.size) +
         " crc " + Hex(crc, 4) + " md5 " + Hex(e.digests.md5.data(), 16) + " sha1 " +
         Hex(e.digests.sha1.data(), 20) + " serial \"" + e.serial + "\" )\n)\n";
  }
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy, so that any read past the input is caught.
  const std::string content(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (char c : content) lines += c == '\n';

  vamu::DatFile dat;
  dat.status = vamu::DatStatus::Ok;
  vamu::dat_reading::ReadClrmameproText(std::string_view(content.data(), content.size()), dat);
  if (dat.status == vamu::DatStatus::Malformed) {
    Check(dat.errorLine >= 1 && dat.errorLine <= lines);
    Check(!dat.error.empty());
    Check(dat.entries.empty());
    return 0;
  }
  Check(dat.status == vamu::DatStatus::Ok);
  for (const vamu::DatWarning& w : dat.warnings) Check(w.line >= 1 && w.line <= lines && !w.reason.empty());
  for (const vamu::DatEntry& e : dat.entries) {
    Check(e.line >= 1 && e.line <= lines);
    // Nothing read can hold what would end a quoted value.
    for (const std::string* s : {&e.name, &e.romName, &e.serial, static_cast<const std::string*>(&dat.name)}) {
      Check(s->find('"') == std::string::npos && s->find('\n') == std::string::npos);
    }
  }

  vamu::DatFile again;
  again.status = vamu::DatStatus::Ok;
  const std::string written = Written(dat);
  vamu::dat_reading::ReadClrmameproText(written, again);
  Check(again.status == vamu::DatStatus::Ok);
  Check(again.warnings.empty());
  Check(again.name == dat.name);
  Check(again.entries.size() == dat.entries.size());
  for (std::size_t i = 0; i < dat.entries.size(); ++i) {
    const vamu::DatEntry& a = dat.entries[i];
    const vamu::DatEntry& b = again.entries[i];
    Check(a.name == b.name && a.romName == b.romName && a.serial == b.serial && a.size == b.size &&
          a.digests == b.digests);
  }
  return 0;
}
