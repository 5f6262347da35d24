/*
 * Turns byte counts into text. SizeText divides by 1024 until the value fits a unit;
 * SizeChangeText joins two such sizes with their difference or the share saved. Nothing is kept
 * between calls.
 */
#include "size_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "report.h"

namespace romtrim {

std::string SizeText(std::uint64_t bytes, SizeForm form) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  constexpr int kLastUnit = 3;
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes);
  // At least 1024 bytes are left here, so the loop runs and unit ends at 0 or above.
  int unit = -1;
  while (value >= 1024.0 && unit < kLastUnit) {
    value /= 1024.0;
    ++unit;
  }
  const bool whole = form == SizeForm::Short && value >= 10.0;
  char text[48];
  std::snprintf(text, sizeof text, whole ? "%.0f" : "%.1f", value);
  // 1023.97 KiB would show as "1024.0 KiB": it is 1.0 MiB.
  if (std::strtod(text, nullptr) >= 1024.0 && unit < kLastUnit) {
    value /= 1024.0;
    ++unit;
    std::snprintf(text, sizeof text, "%.1f", value);
  }
  return std::string(text) + " " + kUnits[unit];
}

std::string SizeChangeText(std::uint64_t before, std::uint64_t after, bool added, bool exact) {
  const std::uint64_t change = SizeChange(before, after);
  const char* const word = added ? " added" : " saved";
  if (exact)
    return std::to_string(before) + " -> " + std::to_string(after) + " bytes, " + std::to_string(change) + word;
  std::string text = SizeText(before, SizeForm::Decimal) + " -> " + SizeText(after, SizeForm::Decimal) + ", ";
  if (added) return text + SizeText(change, SizeForm::Decimal) + word;
  // The share saved, rounded down: 100% only when nothing is left.
  std::uint64_t percent = 0;
  // An empty or grown file counts as 0%. Where change * 100 would overflow, before is divided by
  // 100 instead. 4096 to 1512 gives 258400 / 4096, 63%.
  if (before != 0 && after < before)
    percent = change <= UINT64_MAX / 100 ? change * 100 / before : change / (before / 100);
  return text + std::to_string(percent) + "%" + word;
}

}  // namespace romtrim
