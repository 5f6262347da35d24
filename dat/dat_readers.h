// The readers of the two DAT forms behind ParseDat. Each walks its form and
// hands every rom it finds, as the text it found, to AddRom, which checks it
// and keeps it or passes it over with a warning.
#ifndef VAMU_DAT_DAT_READERS_H
#define VAMU_DAT_DAT_READERS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vamu/dat.h"

namespace vamu {
namespace dat_reading {

// A rom's fields as written in the DAT. An absent field is empty.
struct RawRom {
  std::string game;     // the name of the game that holds the rom
  std::string gameSerial;
  std::string name;
  std::string size;
  std::string crc;
  std::string md5;
  std::string sha1;
  std::string serial;
  std::string status;   // "nodump" and the like; such roms are left out quietly
  std::size_t line = 0;
  std::size_t gameIndex = 0;  // the game's place among the DAT's games, from 0
};

// Checks a rom and adds it to dat.entries, or adds a warning.
void AddRom(const RawRom& rom, DatFile& dat);

// Adds the warning for a game that lists no rom.
void WarnNoRom(DatFile& dat, std::size_t line, const std::string& game);

// Marks dat as Malformed at `line` with `message`.
void Fail(DatFile& dat, std::size_t line, std::string message);

// Fill in dat.name, dat.entries and dat.warnings, or Fail. The XML reader is
// pugixml's, on every system.
void ReadClrmameproText(std::string_view content, DatFile& dat);
void ReadLogiqxXml(std::string_view content, DatFile& dat);

// Line numbers from byte offsets, for parsers that give offsets.
class LineTable {
 public:
  explicit LineTable(std::string_view content);
  std::size_t LineOf(std::size_t offset) const;  // counted from 1

 private:
  std::vector<std::size_t> starts_;
};

}  // namespace dat_reading
}  // namespace vamu

#endif  // VAMU_DAT_DAT_READERS_H
