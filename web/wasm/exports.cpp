// The core's pure parts as a WebAssembly reactor for the page: the header
// readers, the kept-length rule and its forward scanner, the output names
// and the banner. Every call takes byte buffers in linear memory (from
// vamu_alloc) and returns numbers, or a JSON text that stays valid until
// the next call returning one. Sizes pass as doubles, exact up to 2^53.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "rom_header.h"
#include "scan.h"
#include "vamu/banner.h"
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

// The words of a state, as romtrim -I gives them.
const char* StateName(vamu::RomState state) {
  switch (state) {
    case vamu::RomState::NotImage: return "not an image";
    case vamu::RomState::Short: return "short";
    case vamu::RomState::Trimmed: return "trimmed";
    case vamu::RomState::Full: return "full";
    case vamu::RomState::Trimmable: return "trimmable";
  }
  return "";
}

const char* UnitName(unsigned unit) {
  switch (unit) {
    case vamu::kUnitDs: return "DS";
    case vamu::kUnitDsEnhanced: return "DS + DSi";
    case vamu::kUnitDsiOnly: return "DSi only";
  }
  return "unknown";
}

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
      {"unit", UnitName(info.unitCode)},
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
  return StateName(vamu::StateOf(info));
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
