// The images the web tests are made of.

// An image: a header with `used` at 0x80 (and the rest given), content
// bytes (never filler) up to `used`, then `tail` runs of [value, length].
export function image({ size, used, unit = 0, dsiUsed = 0, capacity = 0x04, tail = [], title = 'WEBTEST' }) {
  const b = Buffer.alloc(size, 0x5A);
  if (size >= 0x160) {
    b.fill(0, 0, 0x160);
    b.write(title, 0, 'latin1');
    b.write('VWEB', 0x0C, 'latin1');
    b.write('01', 0x10, 'latin1');
    b[0x12] = unit;
    b[0x14] = capacity;
    b.writeUInt32LE(used >>> 0, 0x80);
  }
  if (size >= 0x214) b.writeUInt32LE(dsiUsed >>> 0, 0x210);
  let at = Math.max(used, 0x1000);
  for (const [value, length] of tail) {
    if (at >= size) break;
    b.fill(value, at, Math.min(size, at + length));
    at += length;
  }
  return b;
}

// CRC-16 (0xA001 reflected, from 0xFFFF), as the banner's checksums are.
function crc16(bytes) {
  let crc = 0xFFFF;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit++) crc = crc & 1 ? (crc >>> 1) ^ 0xA001 : crc >>> 1;
  }
  return crc;
}

// Puts a version 1 banner at `at` (named by the header at 0x68): `title` in
// English, an icon of one red square on transparent, a checksum that agrees.
export function putBanner(b, at, title) {
  b.fill(0, at, at + 0x840);
  b.writeUInt32LE(at, 0x68);
  b.writeUInt16LE(0x0001, at);
  for (let i = 0; i < 32; i++) b[at + 0x20 + i] = 0x11;  // tile 0: palette colour 1
  b.writeUInt16LE(0x001F, at + 0x220 + 2);  // colour 1: red
  b.write(title, at + 0x240 + 0x100, 'utf16le');
  b.writeUInt16LE(crc16(b.subarray(at + 0x20, at + 0x840)), at + 2);
  return b;
}
