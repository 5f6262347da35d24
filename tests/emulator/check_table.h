/* The table that the ARM9 test program reads to know what to check, and the
   geometry of the picture it paints. Shared by the program (built with the
   ARM cross compiler) and the host side that builds the images and predicts
   the picture. The image builder fills the table in after linking: it finds
   it by its magic. Everything is little-endian, as on the DS. */
#ifndef VAMU_EMULATOR_CHECK_TABLE_H
#define VAMU_EMULATOR_CHECK_TABLE_H

#include <stdint.h>

#define CHECK_TABLE_MAGIC "VAMUCHK1"
#define CHECK_MAX 8

/* What a check reads. */
#define CHECK_NONE 0
#define CHECK_LOADED 1 /* bytes of the loaded ARM9 binary: offset from its start */
#define CHECK_CARD 2   /* bytes of the cartridge, read over the card bus */

struct check_entry {
  uint32_t kind;
  uint32_t offset;
  uint32_t length;
  uint32_t crc32; /* the CRC-32 (zlib's) that the bytes must have */
};

struct check_table {
  char magic[8];
  uint32_t count;
  uint32_t reserved;
  struct check_entry entries[CHECK_MAX];
};

/* Picture on the top screen (256 x 192, 15-bit colour): a blue field; per
   check a band with the 32 bits of the CRC-32 that was computed (most
   significant first, white for 1, black for 0) and a box, green when it is
   the expected value and red when not; then, once every check has run, a
   yellow bar along the bottom. The bottom screen is green when every check
   passed and red when any failed. */
#define PIC_W 256
#define PIC_H 192
#define PIC_BAND_Y0 4
#define PIC_BAND_PITCH 20
#define PIC_BAND_H 16
#define PIC_BIT_X0 8
#define PIC_BIT_W 6
#define PIC_BOX_X0 208
#define PIC_BOX_X1 248
#define PIC_DONE_Y0 178
#define PIC_DONE_Y1 188

/* Colours, 15-bit BGR: every channel fully on or off. */
#define RGB15(r, g, b) ((uint16_t)((r) | ((g) << 5) | ((b) << 10)))
#define COL_FIELD RGB15(0, 0, 31)
#define COL_ONE RGB15(31, 31, 31)
#define COL_ZERO RGB15(0, 0, 0)
#define COL_PASS RGB15(0, 31, 0)
#define COL_FAIL RGB15(31, 0, 0)
#define COL_DONE RGB15(31, 31, 0)

#endif
