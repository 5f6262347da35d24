// The core's pure parts as a WebAssembly reactor for the page: the header
// readers, the kept-length rule and its forward scanner, the output names
// and the banner; and romtrim's DAT readers, DAT index and fixdat writer. Every call takes byte buffers in linear memory (from
// vamu_alloc) and returns numbers, or a JSON text that stays valid until
// the next call returning one. Sizes pass as doubles, exact up to 2^53.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "rom_header.h"
#include "scan.h"
#include "vamu/banner.h"
#include "vamu/dat.h"
#include "vamu/dat_index.h"
#include "vamu/digest.h"
#include "vamu/fixdat.h"
#include "vamu/rom_trim.h"

#define VAMU_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

std::string g_text;  // the last JSON text returned

const char* Text(const nlohmann::json& j) {
  // A header's title may hold bytes that are no UTF-8: they read as U+FFFD.
  g_text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return g_text.c_str();
}

std::uint64_t Size(double v) { return v <= 0 ? 0 : static_cast<std::uint64_t>(v); }

const char* BannerStateName(vamu::BannerState state) {
  switch (state) {
    case vamu::BannerState::Ok: return "ok";
    case vamu::BannerState::Missing: return "missing";
    case vamu::BannerState::Short: return "short";
    case vamu::BannerState::UnknownVersion: return "unknown version";
  }
  return "";
}

}  // namespace

VAMU_EXPORT(vamu_alloc) void* vamu_alloc(std::uint32_t size) { return std::malloc(size == 0 ? 1 : size); }
VAMU_EXPORT(vamu_free) void vamu_free(void* p) { std::free(p); }

VAMU_EXPORT(vamu_version) const char* vamu_version() { return VAMU_VERSION; }

// What the header of an image of `fileSize` bytes says: its fields, the
// used size it declares, the base length the scan starts from, the
// cartridge size a restore pads to and where its banner lies.
VAMU_EXPORT(vamu_header) const char* vamu_header(const unsigned char* header, std::uint32_t length,
                                                 double fileSize) {
  const std::uint64_t size = Size(fileSize);
  vamu::RomInfo info;
  vamu::ReadHeaderFields(header, length, info);
  const std::uint32_t declared = vamu::ReadDeclaredUsedSize(header, length);
  const vamu::BannerSpan banner = vamu::LocateBanner(header, length, size);
  nlohmann::json j = {
      {"title", info.title},
      {"gameCode", info.gameCode},
      {"makerCode", info.makerCode},
      {"unitCode", info.unitCode},
      {"unit", vamu::UnitName(info.unitCode)},
      {"romVersion", info.romVersion},
      {"capacity", info.capacity},
      {"usedSize", info.usedSize},
      {"dsiUsedSize", info.dsiUsedSize},
      {"declaredSize", declared},
      {"base", vamu::BaseLength(declared)},
      {"cartridgeSize", vamu::ComputeCartridgeSize(header, length, size)},
      {"headerComplete", info.headerComplete},
      {"headerCrc", {{"computed", info.headerCrc}, {"stored", info.storedCrc}, {"ok", info.headerComplete && info.headerCrc == info.storedCrc}}},
      {"notImage", size < vamu::kDsHeaderSize},
      {"shortImage", size < declared},
      {"bannerOffset", banner.offset},
      {"bannerLength", banner.length},
  };
  return Text(j);
}

// The state of an image of `fileSize` bytes whose kept length is `kept`.
VAMU_EXPORT(vamu_state) const char* vamu_state(const unsigned char* header, std::uint32_t length, double fileSize,
                                               double kept) {
  vamu::RomInfo info;
  vamu::ReadHeaderFields(header, length, info);
  info.fileSize = Size(fileSize);
  info.resultSize = Size(kept);
  info.notImage = info.fileSize < vamu::kDsHeaderSize;
  info.shortImage = info.fileSize < vamu::ReadDeclaredUsedSize(header, length);
  return vamu::RomStateName(vamu::StateOf(info));
}

// The banner from its bytes (`length` of them, as LocateBanner spans it);
// its icon goes to `rgba` (4096 bytes) when it was read.
VAMU_EXPORT(vamu_banner) const char* vamu_banner(const unsigned char* data, std::uint32_t length,
                                                 unsigned char* rgba) {
  const vamu::Banner banner = vamu::ReadBanner(data, length);
  nlohmann::json titles = nlohmann::json::array();
  for (const std::string& t : banner.titles) titles.push_back(t);
  nlohmann::json j = {
      {"state", BannerStateName(banner.state)},
      {"version", banner.version},
      {"checksumsOk", vamu::BannerChecksumsOk(banner)},
      {"titles", titles},
      {"english", vamu::BannerTitle(banner, vamu::BannerLanguage::English)},
  };
  if (banner.state == vamu::BannerState::Ok && rgba != nullptr) vamu::IconRgba(banner, rgba);
  return Text(j);
}

// The kept-length rule over an image held whole in memory.
VAMU_EXPORT(vamu_trimmed_length) double vamu_trimmed_length(const unsigned char* image, double fileSize,
                                                            std::uint32_t usedRomSize) {
  return static_cast<double>(vamu::ComputeTrimmedLength(image, Size(fileSize), usedRomSize));
}

// The rule from where the final run starts.
VAMU_EXPORT(vamu_kept_length) double vamu_kept_length(double base, double fileSize, double runStart) {
  return static_cast<double>(vamu::KeptLength(Size(base), Size(fileSize), Size(runStart)));
}

// The forward scanner, for a tail read in blocks.
VAMU_EXPORT(vamu_scanner_new) vamu::KeptLengthScanner* vamu_scanner_new() { return new vamu::KeptLengthScanner(); }
VAMU_EXPORT(vamu_scanner_free) void vamu_scanner_free(vamu::KeptLengthScanner* s) { delete s; }
VAMU_EXPORT(vamu_scanner_feed) void vamu_scanner_feed(vamu::KeptLengthScanner* s, const unsigned char* data,
                                                      std::uint32_t length) {
  s->Feed(data, length);
}
VAMU_EXPORT(vamu_scanner_run_start) double vamu_scanner_run_start(const vamu::KeptLengthScanner* s) {
  return static_cast<double>(s->RunStart());
}
VAMU_EXPORT(vamu_scanner_size) double vamu_scanner_size(const vamu::KeptLengthScanner* s) {
  return static_cast<double>(s->Size());
}

// The output names, from a name in UTF-8; the JSON text is the name, or
// null when the rule proposes none.
VAMU_EXPORT(vamu_trimmed_name) const char* vamu_trimmed_name(const char* name, std::uint32_t length) {
  const auto derived = vamu::DeriveTrimmedName(std::string_view(name, length));
  return Text(derived ? nlohmann::json(*derived) : nlohmann::json(nullptr));
}
VAMU_EXPORT(vamu_restored_name) const char* vamu_restored_name(const char* name, std::uint32_t length) {
  const auto derived = vamu::DeriveRestoredName(std::string_view(name, length));
  return Text(derived ? nlohmann::json(*derived) : nlohmann::json(nullptr));
}

// ---- DATs: the DAT readers of romtrim, its index and its fixdat ----
//
// Each DAT added is read by ParseDat and taken into one index of all DATs,
// whose entries are counted across the DATs in the order added (the first
// DAT's from 0, the next one's after them): the numbers the lookups return.

namespace {

std::vector<vamu::DatFile> g_dats;
vamu::DatIndex g_index;

const char* ErrorText(const std::string& words) { return Text({{"ok", false}, {"error", words}}); }

nlohmann::json Indexes(const std::vector<const vamu::DatEntry*>& entries) {
  nlohmann::json out = nlohmann::json::array();
  for (const vamu::DatEntry* e : entries) out.push_back(g_index.IndexOf(*e));
  return out;
}

}  // namespace

// Reads a DAT of either form from its bytes and adds it to the index. The
// JSON: {ok, dat (its number), name, form, first (its first entry's
// number), entries, warnings} or, for a DAT that does not read, {ok: false,
// error} in romtrim's words.
VAMU_EXPORT(vamu_dat_add) const char* vamu_dat_add(const char* bytes, std::uint32_t length) {
  vamu::DatFile dat = vamu::ParseDat(std::string_view(bytes, length));
  switch (dat.status) {
    case vamu::DatStatus::Ok: break;
    case vamu::DatStatus::Malformed:
      return ErrorText("line " + std::to_string(dat.errorLine) + ": " + dat.error);
    case vamu::DatStatus::NoEntries: return ErrorText("no usable entry in this DAT");
    case vamu::DatStatus::OpenFailed:
    case vamu::DatStatus::ReadFailed: return ErrorText(dat.readError.message());
  }
  const std::size_t first = g_index.size();
  if (!g_index.Add(dat)) return ErrorText("out of memory");
  nlohmann::json entries = nlohmann::json::array();
  for (const vamu::DatEntry& e : dat.entries) {
    entries.push_back({{"name", e.name},
                       {"romName", e.romName},
                       {"size", e.size},
                       {"crc32", vamu::ToHex(e.digests.crc32)},
                       {"md5", vamu::ToHex(e.digests.md5)},
                       {"sha1", vamu::ToHex(e.digests.sha1)},
                       {"serial", e.serial},
                       {"gameIndex", e.gameIndex}});
  }
  nlohmann::json warnings = nlohmann::json::array();
  auto quote = [](const std::string& text) { return "'" + text + "'"; };
  for (const vamu::DatWarning& w : dat.warnings)
    warnings.push_back("line " + std::to_string(w.line) + ": " + vamu::DescribeDatWarning(w, quote));
  nlohmann::json j = {{"ok", true},
                      {"dat", g_dats.size()},
                      {"name", dat.name},
                      {"form", dat.form == vamu::DatForm::LogiqxXml ? "Logiqx XML" : "clrmamepro"},
                      {"first", first},
                      {"entries", std::move(entries)},
                      {"warnings", std::move(warnings)}};
  g_dats.push_back(std::move(dat));
  return Text(j);
}

// The sizes to try for an image of `minSize` bytes with game code `code`
// (DatIndex::CandidateSizes), as a JSON array.
VAMU_EXPORT(vamu_dat_sizes) const char* vamu_dat_sizes(const char* code, std::uint32_t length, double minSize) {
  const auto sizes = g_index.CandidateSizes(std::string_view(code, length), Size(minSize));
  return sizes ? Text(*sizes) : "null";
}

// The entries of this size and CRC-32 that an image of game code `code` can
// be (DatIndex::Find), as a JSON array of their numbers.
VAMU_EXPORT(vamu_dat_find) const char* vamu_dat_find(const char* code, std::uint32_t length, double size,
                                                     std::uint32_t crc32) {
  const auto found = g_index.Find(std::string_view(code, length), Size(size), crc32);
  return found ? Text(Indexes(*found)) : "null";
}

// Every entry that lists `code`, as a JSON array of their numbers.
VAMU_EXPORT(vamu_dat_with_code) const char* vamu_dat_with_code(const char* code, std::uint32_t length) {
  const auto found = g_index.WithGameCode(std::string_view(code, length));
  return found ? Text(Indexes(*found)) : "null";
}

// The fixdat of DAT `dat`'s entries numbered in `missing` (`count` of them,
// in the DAT's order), dated `date`: the XML text, or JSON null when it
// could not be written.
VAMU_EXPORT(vamu_fixdat) const char* vamu_fixdat(std::uint32_t dat, const std::uint32_t* missing,
                                                 std::uint32_t count, const char* date, std::uint32_t dateLength) {
  if (dat >= g_dats.size()) return "null";
  std::vector<const vamu::DatEntry*> entries;
  for (std::uint32_t i = 0; i < count; ++i)
    if (missing[i] < g_index.size()) entries.push_back(&g_index.Entry(missing[i]));
  const vamu::FixdatText fixdat = vamu::MakeFixdat(g_dats[dat].name, std::string(date, dateLength), entries);
  if (!fixdat.ok) return "null";
  g_text = fixdat.xml;
  return g_text.c_str();
}
