// The header fields that --info and the dialog show, read in one place with
// the rest of the header's readers. Internal to the core.
#ifndef VAMU_CORE_ROM_HEADER_H
#define VAMU_CORE_ROM_HEADER_H

#include <cstddef>

#include "vamu/rom_trim.h"

namespace vamu {

// Fills the header fields of `info` (title to storedCrc, the logo checksum) from the first
// `length` bytes of the image; a field the header is too short to hold stays
// empty or 0.
void ReadHeaderFields(const unsigned char* header, std::size_t length, RomInfo& info);

// Fills the secure-area fields of `info` from the header and the secure
// area's bytes as read (`area`, `areaLength` of them from 0x4000; fewer than
// kSecureAreaSize for a file that ends inside it, which has none).
void ReadSecureAreaFields(const unsigned char* header, std::size_t length, const unsigned char* area,
                          std::size_t areaLength, RomInfo& info);

// The state of an image from what `info` holds of it already: its sizes
// (fileSize, resultSize: the kept length), its capacity, and whether it is
// too short to be an image or shorter than its used area. Every face that
// shows a state settles it here.
RomState StateOf(const RomInfo& info);

}  // namespace vamu

#endif  // VAMU_CORE_ROM_HEADER_H
