// What an image is and what a trim keeps, read from a File or Blob in small
// pieces: the header, the banner it points to, and the tail the kept-length
// scan needs (its last block first, then, only when that block is all
// filler, the stretch from the base length on, forward in blocks as the
// core's file scan reads it). The image is never read whole.

// The header read ahead of the work, and the scan's block: the core's own.
export const HEADER_SIZE = 0x1000;
export const SCAN_BLOCK = 256 << 10;

export class Cancelled extends Error {
  constructor() { super('cancelled'); this.name = 'Cancelled'; }
}

export async function readBytes(blob, from, to) {
  return new Uint8Array(await blob.slice(from, to).arrayBuffer());
}

// The kept length of `blob` whose header gives `base` (the declared used
// size and its margin), by the core's forward scanner.
export async function scanKeptLength(vamu, blob, base, { cancelled = () => false, progress = () => {} } = {}) {
  const size = blob.size;
  if (base >= size) return size;
  const lastLength = Math.min(SCAN_BLOCK, size - base);
  const lastStart = size - lastLength;
  const last = await readBytes(blob, lastStart, size);
  let scanner = vamu.scanner();
  try {
    scanner.feed(last);
    // A run that starts inside the last block (or none: the file ends in
    // data) decides at once.
    if (scanner.runStart() > 0 || lastStart === base) {
      return vamu.keptLength(base, size, lastStart + scanner.runStart());
    }
    scanner.free();
    scanner = vamu.scanner();
    const total = lastStart - base;
    for (let pos = base; pos < lastStart;) {
      if (cancelled()) throw new Cancelled();
      const end = Math.min((Math.floor(pos / SCAN_BLOCK) + 1) * SCAN_BLOCK, lastStart);
      scanner.feed(await readBytes(blob, pos, end));
      progress(end - base, total);
      pos = end;
    }
    scanner.feed(last);
    return vamu.keptLength(base, size, base + scanner.runStart());
  } finally {
    if (scanner.ptr) scanner.free();
  }
}

// Everything the page shows of an image.
export async function inspectImage(vamu, blob, options = {}) {
  const size = blob.size;
  const header = await readBytes(blob, 0, Math.min(HEADER_SIZE, size));
  const fields = vamu.header(header, size);
  const bannerBytes = fields.bannerLength
    ? await readBytes(blob, fields.bannerOffset, fields.bannerOffset + fields.bannerLength)
    : new Uint8Array(0);
  const banner = vamu.banner(bannerBytes);
  const kept = await scanKeptLength(vamu, blob, fields.base, options);
  // The filler a restore appends: the image's own last byte when it is
  // filler, else 0xFF.
  const lastByte = size > 0 ? (await readBytes(blob, size - 1, size))[0] : 0xFF;
  return {
    ...fields,
    size,
    kept,
    saving: size - kept,
    state: vamu.state(header, size, kept),
    banner,
    restoreFill: lastByte === 0x00 ? 0x00 : 0xFF,
  };
}
