/* The ARM9 test program: runs the checks of its check table and paints the
   outcome (see check_table.h). Each check reads a range, either of its own
   loaded binary or of the cartridge over the card bus, and computes its
   CRC-32. */
#include "check_table.h"

#define REG8(a) (*(volatile uint8_t *)(a))
#define REG16(a) (*(volatile uint16_t *)(a))
#define REG32(a) (*(volatile uint32_t *)(a))

#define DISPCNT_A 0x04000000u
#define DISPCNT_B 0x04001000u
#define EXMEMCNT 0x04000204u
#define VRAMCNT_A 0x04000240u
#define POWCNT1 0x04000304u
#define AUXSPICNT_HI 0x040001A1u
#define ROMCTRL 0x040001A4u
#define CARD_COMMAND 0x040001A8u
#define CARD_DATA 0x04100010u
#define PALETTE_B 0x05000400u
#define VRAM_A_LCDC 0x06800000u

#define ROMCTRL_BUSY 0x80000000u
#define ROMCTRL_RESET_HIGH 0x20000000u
#define ROMCTRL_BLOCK_512 0x01000000u
#define ROMCTRL_WORD_READY 0x00800000u

/* Filled in by the image builder. */
__attribute__((used, section(".check_table"))) const volatile struct check_table table = {
    CHECK_TABLE_MAGIC, 0, 0, {{0, 0, 0, 0}}};

extern const uint8_t __binary_end[];

static uint32_t crc32_update(uint32_t crc, uint8_t byte) {
  crc ^= byte;
  for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  return crc;
}

/* One 512-byte block of the cartridge from ADDR (a multiple of 512), with
   the data-read command B7. */
static void card_read_block(uint32_t addr, uint32_t *out) {
  while (REG32(ROMCTRL) & ROMCTRL_BUSY) {
  }
  REG8(AUXSPICNT_HI) = 0x80; /* slot enabled, ROM mode */
  REG8(CARD_COMMAND + 0) = 0xB7;
  REG8(CARD_COMMAND + 1) = (uint8_t)(addr >> 24);
  REG8(CARD_COMMAND + 2) = (uint8_t)(addr >> 16);
  REG8(CARD_COMMAND + 3) = (uint8_t)(addr >> 8);
  REG8(CARD_COMMAND + 4) = (uint8_t)addr;
  REG8(CARD_COMMAND + 5) = 0;
  REG8(CARD_COMMAND + 6) = 0;
  REG8(CARD_COMMAND + 7) = 0;
  REG32(ROMCTRL) = ROMCTRL_BUSY | ROMCTRL_RESET_HIGH | ROMCTRL_BLOCK_512;
  unsigned n = 0;
  uint32_t ctrl;
  while ((ctrl = REG32(ROMCTRL)) & ROMCTRL_BUSY) {
    if (ctrl & ROMCTRL_WORD_READY) {
      uint32_t word = REG32(CARD_DATA);
      if (n < 128) out[n++] = word;
    }
  }
}

static uint32_t crc_of_card(uint32_t offset, uint32_t length) {
  uint32_t block[128];
  uint32_t crc = 0xFFFFFFFFu;
  uint32_t pos = offset;
  uint32_t end = offset + length;
  while (pos < end) {
    uint32_t base = pos & ~511u;
    card_read_block(base, block);
    const uint8_t *bytes = (const uint8_t *)block;
    for (uint32_t i = pos - base; i < 512 && pos < end; ++i, ++pos) crc = crc32_update(crc, bytes[i]);
  }
  return ~crc;
}

static uint32_t crc_of_loaded(uint32_t offset, uint32_t length) {
  const volatile uint8_t *p = (const volatile uint8_t *)0x02000000u + offset;
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; ++i) crc = crc32_update(crc, p[i]);
  return ~crc;
}

static void fill(int x0, int y0, int x1, int y1, uint16_t colour) {
  volatile uint16_t *fb = (volatile uint16_t *)VRAM_A_LCDC;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) fb[y * PIC_W + x] = colour;
}

int main(void) {
  REG32(POWCNT1) = 0x8203;        /* LCDs and both 2D engines on, engine A on top */
  REG8(VRAMCNT_A) = 0x80;         /* bank A to the CPU, shown by engine A */
  REG32(DISPCNT_A) = 0x00020000;  /* engine A shows VRAM bank A as a framebuffer */
  REG32(DISPCNT_B) = 0x00010000;  /* engine B: no layers, just its backdrop */
  REG16(EXMEMCNT) &= (uint16_t)~0x0800u; /* the ARM9 owns the card bus */
  REG16(PALETTE_B) = COL_ZERO;
  fill(0, 0, PIC_W, PIC_H, COL_FIELD);

  uint32_t count = table.count;
  if (count > CHECK_MAX) count = CHECK_MAX;
  int all_pass = 1;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t kind = table.entries[i].kind;
    uint32_t offset = table.entries[i].offset;
    uint32_t length = table.entries[i].length;
    uint32_t crc = kind == CHECK_CARD ? crc_of_card(offset, length) : crc_of_loaded(offset, length);
    int pass = kind != CHECK_NONE && crc == table.entries[i].crc32;
    all_pass &= pass;
    int y0 = PIC_BAND_Y0 + (int)i * PIC_BAND_PITCH;
    for (int b = 0; b < 32; ++b) {
      uint16_t colour = (crc >> (31 - b)) & 1u ? COL_ONE : COL_ZERO;
      fill(PIC_BIT_X0 + b * PIC_BIT_W, y0, PIC_BIT_X0 + (b + 1) * PIC_BIT_W, y0 + PIC_BAND_H, colour);
    }
    fill(PIC_BOX_X0, y0, PIC_BOX_X1, y0 + PIC_BAND_H, pass ? COL_PASS : COL_FAIL);
  }
  (void)__binary_end;
  REG16(PALETTE_B) = all_pass ? COL_PASS : COL_FAIL;
  fill(0, PIC_DONE_Y0, PIC_W, PIC_DONE_Y1, COL_DONE);
  for (;;) {
  }
}
