// A fixdat's content: the missing entries in their games, each rom's
// attributes as the source DAT spelt them, every text made one that XML 1.0
// can hold. The platform's writer turns it into XML.
#include <cstdint>

#include "vamu/fixdat.h"

namespace vamu {

namespace {

// The code point of the UTF-8 sequence at text[at], moving `at` past it;
// false for a byte that starts no well-formed sequence (an overlong form, a
// surrogate, past U+10FFFF, cut short).
bool NextUtf8(const std::string& text, std::size_t& at, std::uint32_t& cp) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  std::uint32_t min = 0;
  if (lead < 0x80) {
    cp = lead;
    ++at;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (text.size() - at < length) return false;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return false;
    cp = cp << 6 | (byte(at + i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  at += length;
  return true;
}

bool IsValidUtf8(const std::string& text) {
  std::uint32_t cp = 0;
  for (std::size_t at = 0; at < text.size();)
    if (!NextUtf8(text, at, cp)) return false;
  return true;
}

// Whether XML 1.0 allows the character in a document.
bool XmlAllows(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

void AppendUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A text of a DAT, which may hold any byte, as UTF-8 that XML 1.0 takes: text
// that is valid UTF-8 is kept, any other is read as Latin-1 (each byte one
// character), as DAT tools read such text; then each character XML 1.0 does
// not allow (a control character other than tab, line feed and carriage
// return, a NUL among them, and U+FFFE and U+FFFF) becomes U+FFFD.
std::string XmlText(const std::string& text) {
  const bool utf8 = IsValidUtf8(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t cp = static_cast<unsigned char>(text[at]);
    if (utf8)
      NextUtf8(text, at, cp);
    else
      ++at;
    AppendUtf8(XmlAllows(cp) ? cp : 0xFFFD, out);
  }
  return out;
}

fixdat_writing::Attributes RomAttributes(const DatEntry& e) {
  fixdat_writing::Attributes a;
  a.emplace_back("name", XmlText(e.romName));
  a.emplace_back("size", std::to_string(e.size));
  // Entries not read from a DAT have no spelling of their own: lower-case hex.
  // A DAT's spelling was read as hex digits, so it needs no XmlText.
  a.emplace_back("crc", !e.crcText.empty() ? e.crcText : ToHex(e.digests.crc32));
  a.emplace_back("md5", !e.md5Text.empty() ? e.md5Text : ToHex(e.digests.md5));
  a.emplace_back("sha1", !e.sha1Text.empty() ? e.sha1Text : ToHex(e.digests.sha1));
  if (!e.status.empty()) a.emplace_back("status", XmlText(e.status));
  if (!e.serial.empty()) a.emplace_back("serial", XmlText(e.serial));
  return a;
}

}  // namespace

FixdatText MakeFixdat(const std::string& datName, const std::string& date,
                      const std::vector<const DatEntry*>& missing) {
  FixdatText out;
  try {
    fixdat_writing::Document doc;
    doc.name = XmlText(datName + " fixdat " + date);
    doc.date = XmlText(date);
    const DatEntry* previous = nullptr;
    for (const DatEntry* e : missing) {
      // The roms of one game stand together in a DAT, and share its place
      // among the games; a game of the same name elsewhere is a game of its own.
      if (!previous || e->gameIndex != previous->gameIndex || e->name != previous->name)
        doc.games.push_back({XmlText(e->name), {}});
      doc.games.back().roms.push_back(RomAttributes(*e));
      previous = e;
    }
    out.ok = fixdat_writing::WriteDocument(doc, out.xml);
  } catch (...) {
    out.ok = false;
  }
  if (!out.ok) out.xml.clear();
  return out;
}

}  // namespace vamu
