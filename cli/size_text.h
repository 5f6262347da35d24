// Sizes in words, in binary units: the progress line's short form
// ("52 MiB") and the reports' form with one decimal ("512.0 MiB"), and the
// change between two sizes as the text reports give it.
#ifndef VAMU_CLI_SIZE_TEXT_H
#define VAMU_CLI_SIZE_TEXT_H

#include <cstdint>
#include <string>

namespace romtrim {

enum class SizeForm {
  Short,    // whole numbers from 10 on, one decimal below: "52 MiB", "1.5 KiB"
  Decimal,  // always one decimal: "512.0 MiB", "4.0 KiB"
};

// Below 1 KiB "N bytes" in either form; otherwise the largest unit (KiB to
// TiB) that leaves a value of at least 1, moving up one unit where the
// value would show as 1024.
std::string SizeText(std::uint64_t bytes, SizeForm form);

// A trim: "512.0 MiB -> 300.0 MiB, 41% saved" (the share of `before`
// saved, rounded down). `added` (a restore, or a run of --verify):
// "300.0 MiB -> 512.0 MiB, 212.0 MiB added". `exact`: the byte counts of
// --bytes, "4096 -> 1512 bytes, 2584 saved" and "2048 -> 131072 bytes,
// 129024 added".
std::string SizeChangeText(std::uint64_t before, std::uint64_t after, bool added, bool exact);

}  // namespace romtrim

#endif  // VAMU_CLI_SIZE_TEXT_H
