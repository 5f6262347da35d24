// What an image is and what a trim keeps, read from a File or Blob in small
// pieces: the header, the banner it points to, and the tail the kept-length
// scan needs (its last block first, then, only when that block is all
// filler, the stretch from the base length on, forward in large pieces).
// The image is never read whole.

// The header read ahead of the work, and the scan's block: the core's own.
export const HEADER_SIZE = 0x1000;
export const SCAN_BLOCK = 256 << 10;
// The size of each read of a long stretch. Each File.slice().arrayBuffer()
// costs the browser a few milliseconds on its own, whatever its length:
// reads of 256 KiB take several times as long as one read of the same
// bytes, reads of 8 MiB still about 1.3 times, of 32 MiB about as long.
export const READ_BLOCK = 32 << 20;

export class Cancelled extends Error {
  constructor() { super('cancelled'); this.name = 'Cancelled'; }
}

export async function readBytes(blob, from, to) {
  return new Uint8Array(await blob.slice(from, to).arrayBuffer());
}

// The bytes of `blob` from `from` to `to` in turn, in pieces that end on
// multiples of `block`, each read asked for while the one before is worked
// on: the browser reads the next piece as the caller scans or hashes this one.
export async function* readBlocks(blob, from, to, block = READ_BLOCK) {
  const endOf = (at) => Math.min((Math.floor(at / block) + 1) * block, to);
  const ask = (at) => {
    const read = readBytes(blob, at, endOf(at));
    read.catch(() => {});  // seen when it is awaited; a caller that stops early leaves it
    return read;
  };
  let next = from < to ? ask(from) : null;
  for (let at = from; at < to; at = endOf(at)) {
    const bytes = await next;
    next = endOf(at) < to ? ask(endOf(at)) : null;
    yield bytes;
  }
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
    let done = 0;
    for await (const bytes of readBlocks(blob, base, lastStart)) {
      if (cancelled()) throw new Cancelled();
      scanner.feed(bytes);
      done += bytes.length;
      progress(done, total);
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
