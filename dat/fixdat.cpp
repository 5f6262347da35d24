// A fixdat's content: the missing entries grouped into their games, each
// rom's attributes as the source DAT spelt them. The platform's writer
// turns it into XML.
#include "vamu/fixdat.h"

namespace vamu {

namespace {

fixdat_writing::Attributes RomAttributes(const DatEntry& e) {
  fixdat_writing::Attributes a;
  a.emplace_back("name", e.romName);
  a.emplace_back("size", std::to_string(e.size));
  // Entries not read from a DAT have no spelling of their own: lower-case hex.
  a.emplace_back("crc", !e.crcText.empty() ? e.crcText : ToHex(e.digests.crc32));
  a.emplace_back("md5", !e.md5Text.empty() ? e.md5Text : ToHex(e.digests.md5));
  a.emplace_back("sha1", !e.sha1Text.empty() ? e.sha1Text : ToHex(e.digests.sha1));
  if (!e.status.empty()) a.emplace_back("status", e.status);
  if (!e.serial.empty()) a.emplace_back("serial", e.serial);
  return a;
}

}  // namespace

FixdatText MakeFixdat(const std::string& datName, const std::string& date,
                      const std::vector<const DatEntry*>& missing) {
  FixdatText out;
  try {
    fixdat_writing::Document doc;
    doc.name = datName + " fixdat " + date;
    doc.date = date;
    for (const DatEntry* e : missing) {
      // The roms of one game stand together in a DAT.
      if (doc.games.empty() || doc.games.back().name != e->name) doc.games.push_back({e->name, {}});
      doc.games.back().roms.push_back(RomAttributes(*e));
    }
    out.ok = fixdat_writing::WriteDocument(doc, out.xml);
  } catch (...) {
    out.ok = false;
  }
  if (!out.ok) out.xml.clear();
  return out;
}

}  // namespace vamu
