// Where a minimised dialog draws its icon: centred in the client area.
#ifndef VAMU_UI_ICON_PLACEMENT_H
#define VAMU_UI_ICON_PLACEMENT_H

#include <windows.h>

// The upper-left corner for an icon of cx by cy pixels in the client
// rectangle: x = (width - cx + 1) / 2 and y = (height - cy + 1) / 2, in
// signed arithmetic with the division truncating toward zero.
POINT MinimizedIconOrigin(const RECT& client, int cx, int cy);

#endif  // VAMU_UI_ICON_PLACEMENT_H
