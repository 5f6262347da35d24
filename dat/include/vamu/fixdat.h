// Vamu ROM Trimmer: a fixdat, the Logiqx XML DAT of the entries that a
// collection lacks, for DAT tools to fetch them by. Pure C++17; no output,
// no exits, no exceptions leave it.
#ifndef VAMU_FIXDAT_H
#define VAMU_FIXDAT_H

#include <string>
#include <vector>

#include "vamu/dat.h"

namespace vamu {

struct FixdatText {
  bool ok = false;  // false only when the system's XML writer failed, or memory ran out
  std::string xml;  // UTF-8
};

// The fixdat of `missing`: the Logiqx document type line, a <header> named
// "DATNAME fixdat DATE" (with that description and date), and one <game> for
// each run of entries of one source game (one name and one gameIndex), in
// the order given, its <rom>s as the source DAT gave them (name, size, crc,
// md5, sha1, and status and serial where given). Entries of several DATs are
// given one DAT after another. `date` is as the caller spells it, say
// "2026-12-18".
//
// Every text is written as UTF-8 that XML 1.0 allows: a text that is not
// valid UTF-8 is read as Latin-1, and a character XML 1.0 forbids (a control
// character other than tab, line feed and carriage return; U+FFFE, U+FFFF)
// is written as U+FFFD.
FixdatText MakeFixdat(const std::string& datName, const std::string& date,
                      const std::vector<const DatEntry*>& missing);

namespace fixdat_writing {

// What the XML writer (pugixml's, on every system) is given: the header's
// fields and each game's roms, every attribute as its text.
using Attributes = std::vector<std::pair<const char*, std::string>>;
struct Game {
  std::string name;
  std::vector<Attributes> roms;
};
struct Document {
  std::string name;
  std::string date;
  std::vector<Game> games;
};

// The public and system identifiers of the Logiqx document type.
constexpr const char kDoctypePublic[] = "-//Logiqx//DTD ROM Management Datafile//EN";
constexpr const char kDoctypeSystem[] = "http://www.logiqx.com/Dats/datafile.dtd";

// Writes `doc` as XML into `xml`; false when the writer fails.
bool WriteDocument(const Document& doc, std::string& xml);

}  // namespace fixdat_writing
}  // namespace vamu

#endif  // VAMU_FIXDAT_H
