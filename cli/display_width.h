// How many columns of a terminal UTF-8 text takes: East Asian wide
// characters two, combining marks none, as the C library's wcwidth tells
// (on Windows, which has none, by the wide and full-width blocks). The one
// measure of the progress line and of the listing's columns.
#ifndef VAMU_CLI_DISPLAY_WIDTH_H
#define VAMU_CLI_DISPLAY_WIDTH_H

#include <cstddef>
#include <string>

namespace romtrim {

// The length in bytes of the character at `at` in UTF-8 `text`, and its
// display columns in `columns`. A byte that is no part of a whole UTF-8
// sequence is a character of one column.
std::size_t NextCharacter(const std::string& text, std::size_t at, std::size_t& columns);

// The display columns of UTF-8 `text`.
std::size_t DisplayColumns(const std::string& text);

}  // namespace romtrim

#endif  // VAMU_CLI_DISPLAY_WIDTH_H
