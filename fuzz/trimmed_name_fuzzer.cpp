// Fuzzes the output-name rule against a reference written here from the rule:
// the last four bytes, upper-cased in ASCII only, equal ".NDS" or ".IDS"; the
// proposal is everything before them followed by "_trim.nds" or "_trim.ids".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "vamu/rom_trim.h"

using namespace vamu;

namespace {

std::optional<std::string> ReferenceName(std::string_view path) {
  if (path.size() < 4) return std::nullopt;
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::string stem(path.substr(0, path.size() - 4));
  if (tail == ".NDS") return stem + "_trim.nds";
  if (tail == ".IDS") return stem + "_trim.ids";
  return std::nullopt;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy, so that any read past the path is caught.
  const std::string path(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> got = DeriveTrimmedName(std::string_view(path.data(), path.size()));
  const std::optional<std::string> want = ReferenceName(path);
  Check(got.has_value() == want.has_value());
  if (got) {
    Check(*got == *want);
    // A proposal is itself an image name, so it proposes again: one more
    // "_trim" before the same lower-case extension.
    const std::optional<std::string> again = DeriveTrimmedName(*got);
    Check(again && *again == got->substr(0, got->size() - 4) + "_trim" + got->substr(got->size() - 4));
  }
  return 0;
}
