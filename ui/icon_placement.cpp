#include "icon_placement.h"

POINT MinimizedIconOrigin(const RECT& client, int cx, int cy) {
  POINT origin;
  // C++ integer division truncates toward zero: -31 / 2 is -15.
  origin.x = (client.right - client.left - cx + 1) / 2;
  origin.y = (client.bottom - client.top - cy + 1) / 2;
  return origin;
}
