// The output-name rule: an ending of ".nds" or ".ids" (last four bytes, any
// case) becomes "_trim.nds" or "_trim.ids"; the bytes before it are kept as
// they are.
#include "rom_trim.h"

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
