// A DAT of real size (as many entries as No-Intro's DS DAT, about 7,700),
// made up but shaped like the real thing, in both forms.
#ifndef VAMU_TESTS_DAT_BIG_DAT_H
#define VAMU_TESTS_DAT_BIG_DAT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vamu/dat.h"

namespace big_dat {

constexpr std::size_t kEntries = 7701;

// The entries, the same on every call.
inline std::vector<vamu::DatEntry> Entries(std::size_t count = kEntries) {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  static const char* const kRegions[] = {"Japan", "USA", "Europe) (En,Fr,De,Es,It", "Korea", "Australia"};
  static const char kCodeChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<vamu::DatEntry> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    vamu::DatEntry e;
    char name[128];
    std::snprintf(name, sizeof name, "Made-up Game's No. %zu - Part & Parcel (%s)", i, kRegions[i % 5]);
    e.name = name;
    e.romName = e.name + ".nds";
    // Every 20th without a serial, as aftermarket and demo entries are.
    if (i % 20 != 7) {
      std::size_t v = i;
      for (int k = 0; k < 4; ++k) {
        e.serial += kCodeChars[v % 36];
        v /= 36;
      }
    }
    // Mostly powers of two from 8 to 512 MiB; some sizes that are none.
    e.size = i % 21 == 5 ? (std::uint64_t{1} << 20) + 4096 * (i % 300)
                         : std::uint64_t{8} << (20 + i % 7);
    e.digests.crc32 = static_cast<std::uint32_t>(next());
    for (auto& b : e.digests.md5) b = static_cast<std::uint8_t>(next());
    for (auto& b : e.digests.sha1) b = static_cast<std::uint8_t>(next());
    out.push_back(std::move(e));
  }
  return out;
}

inline std::string XmlEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '\'') out += "&#x27;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

inline std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The Logiqx XML form, as DAT-o-MATIC writes it.
inline std::string Xml(const std::vector<vamu::DatEntry>& entries) {
  std::string x =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
      "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
      "<datafile>\n\t<header>\n\t\t<name>Nintendo - Nintendo DS</name>\n"
      "\t\t<description>Made up</description>\n\t</header>\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const vamu::DatEntry& e = entries[i];
    char id[24];
    std::snprintf(id, sizeof id, "%04zu", i + 1);
    x += "\t<game name=\"" + XmlEscaped(e.name) + "\" id=\"" + id + "\">\n";
    x += "\t\t<description>" + XmlEscaped(e.name) + "</description>\n";
    x += "\t\t<rom name=\"" + XmlEscaped(e.romName) + "\" size=\"" + std::to_string(e.size) +
         "\" crc=\"" + vamu::ToHex(e.digests.crc32) + "\" md5=\"" + vamu::ToHex(e.digests.md5) +
         "\" sha1=\"" + vamu::ToHex(e.digests.sha1) + "\" status=\"verified\" serial=\"" + e.serial +
         "\"/>\n";
    x += "\t</game>\n";
  }
  x += "</datafile>\n";
  return x;
}

// The clrmamepro text form, as libretro's copies have it.
inline std::string Text(const std::vector<vamu::DatEntry>& entries) {
  std::string t = "clrmamepro (\n\tname \"Nintendo - Nintendo DS\"\n\tdescription \"Made up\"\n)\n\n";
  for (const vamu::DatEntry& e : entries) {
    t += "game (\n\tname \"" + e.name + "\"\n\tserial \"" + e.serial + "\"\n";
    t += "\trom ( name \"" + e.romName + "\" size " + std::to_string(e.size) + " crc " +
         Upper(vamu::ToHex(e.digests.crc32)) + " md5 " + Upper(vamu::ToHex(e.digests.md5)) + " sha1 " +
         Upper(vamu::ToHex(e.digests.sha1)) + " serial \"" + e.serial + "\" )\n)\n";
  }
  return t;
}

}  // namespace big_dat

#endif  // VAMU_TESTS_DAT_BIG_DAT_H
