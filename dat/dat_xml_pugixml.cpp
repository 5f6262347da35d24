// Logiqx XML DAT files (as No-Intro's DAT-o-MATIC gives them) through pugixml:
//
//   <datafile>
//     <header><name>Nintendo - Nintendo DS</name>...</header>
//     <game name="Brave (USA) (En,Fr,Es)">
//       <rom name="....nds" size="67108864" crc="9d1b211a" md5="..." sha1="..." serial="TBRE"/>
//     </game>
//   </datafile>
//
// The document type declaration is skipped, never fetched.
#include <pugixml.hpp>

#include <cstddef>
#include <cstring>
#include <string>

#include "dat_readers.h"

namespace vamu {
namespace dat_reading {

// Parses the whole text into a pugixml tree, then walks the root's children once and turns the
// roms of each game or machine into RawRom records for AddRom. Text that does not parse, or a root
// other than datafile, ends in Fail before a name or rom is taken. The line table is built from
// the same content, so that byte offsets become line numbers for messages.
void ReadLogiqxXml(std::string_view content, DatFile& dat) {
  dat.form = DatForm::LogiqxXml;
  const LineTable lines(content);
  auto lineOf = [&lines](const pugi::xml_node& node) {
    const std::ptrdiff_t offset = node.offset_debug();
    return offset < 0 ? std::size_t{0} : lines.LineOf(static_cast<std::size_t>(offset));
  };
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(content.data(), content.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    const std::size_t offset = parsed.offset < 0 ? 0 : static_cast<std::size_t>(parsed.offset);
    return Fail(dat, lines.LineOf(offset), std::string("the XML does not read: ") + parsed.description());
  }
  const pugi::xml_node root = doc.document_element();
  if (std::strcmp(root.name(), "datafile") != 0) {
    return Fail(dat, lineOf(root),
                std::string("the XML is no Logiqx DAT: its root element is <") + root.name() +
                    ">, not <datafile>");
  }
  dat.name = root.child("header").child_value("name");
  std::size_t games = 0;
  for (const pugi::xml_node game : root.children()) {
    if (std::strcmp(game.name(), "game") != 0 && std::strcmp(game.name(), "machine") != 0) continue;
    RawRom rom;
    // Only game and machine elements count, so a header before them leaves the first game at 0.
    rom.gameIndex = games++;
    rom.game = game.attribute("name").value();
    // The tree is complete by now, so the serial is found even when it follows the roms.
    rom.gameSerial = game.child_value("serial");
    bool any = false;
    for (const pugi::xml_node r : game.children("rom")) {
      any = true;
      // One RawRom serves the whole game. Each field set here is overwritten for every rom, and a
      // missing attribute gives an empty string, so nothing carries over.
      rom.name = r.attribute("name").value();
      rom.size = r.attribute("size").value();
      rom.crc = r.attribute("crc").value();
      rom.md5 = r.attribute("md5").value();
      rom.sha1 = r.attribute("sha1").value();
      rom.serial = r.attribute("serial").value();
      rom.status = r.attribute("status").value();
      rom.line = lineOf(r);
      AddRom(rom, dat);
    }
    if (!any) WarnNoRom(dat, lineOf(game), rom.game);
  }
}

}  // namespace dat_reading
}  // namespace vamu
