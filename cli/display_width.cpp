#include "display_width.h"

#ifndef _WIN32
#include <locale.h>
#include <wchar.h>
#endif

namespace romtrim {

namespace {

#ifdef _WIN32
// Windows has no wcwidth: the East Asian wide and full-width blocks take two
// columns, everything else one.
int CharColumns(char32_t c) {
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                    (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                    (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}
#else
// The C library's width of a character, as a UTF-8 terminal shows it,
// whatever locale the program runs in.
int CharColumns(char32_t c) {
  static const locale_t utf8 = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  if (!utf8) return 1;
  const locale_t before = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(c));
  uselocale(before);
  // A character the library cannot size counts one: too wide a count only
  // pads a little more.
  return width < 0 ? 1 : width;
}
#endif

}  // namespace

std::size_t NextCharacter(const std::string& text, std::size_t at, std::size_t& columns) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  bool whole = length != 0 && at + length <= text.size();
  for (std::size_t k = 1; whole && k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[at + k]);
    whole = (next & 0xC0) == 0x80;
    c = (c << 6) | (next & 0x3F);
  }
  if (!whole) {
    columns = 1;
    return 1;
  }
  columns = lead < 0x80 ? 1 : static_cast<std::size_t>(CharColumns(c));
  return length;
}

std::size_t DisplayColumns(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = 0, columns = 0; at < text.size(); n += columns) at += NextCharacter(text, at, columns);
  return n;
}

}  // namespace romtrim
