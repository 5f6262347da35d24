// The naming rules: an ending of ".nds" or ".ids" (last four bytes, any case)
// becomes "_trim.nds" or "_trim.ids" for a trim, and "_trim" is dropped again
// for a restore; the bytes before the ending are kept as they are.
#include "vamu/rom_trim.h"

namespace vamu {

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EndsWithNoCase(std::string_view path, std::string_view upperEnding) {
  if (path.size() < upperEnding.size()) return false;
  std::string_view tail = path.substr(path.size() - upperEnding.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (UpperAscii(tail[i]) != upperEnding[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> DeriveTrimmedName(std::string_view inputPath) {
  static constexpr struct {
    std::string_view ending;
    std::string_view replacement;
  } kEndings[] = {{".NDS", "_trim.nds"}, {".IDS", "_trim.ids"}};
  for (const auto& e : kEndings) {
    if (EndsWithNoCase(inputPath, e.ending)) {
      std::string name(inputPath.substr(0, inputPath.size() - e.ending.size()));
      name += e.replacement;
      return name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> DeriveRestoredName(std::string_view trimmedPath) {
  for (std::string_view ending : {std::string_view("_TRIM.NDS"), std::string_view("_TRIM.IDS")}) {
    if (EndsWithNoCase(trimmedPath, ending)) {
      std::string name(trimmedPath.substr(0, trimmedPath.size() - ending.size()));
      name += trimmedPath.substr(trimmedPath.size() - 4);  // the extension, as it was spelt
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace vamu
