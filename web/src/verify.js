// An image's match in the DATs added, as romtrim --verify finds it: the
// image hashed once (CRC-32, MD5 and SHA-1 by hash-wasm, read in large
// pieces with File.slice, the next read while this one is hashed), then for each size the module's DAT index lists for its
// game code, and each filler (0xFF, then 0x00), the image as it would be
// restored to that size: its hashes' saved states fed the filler. Only a
// size whose CRC-32 finds entries gets its MD5 and SHA-1 worked out, and an
// entry matches when its size and all three digests agree.
import { createCRC32, createMD5, createSHA1 } from 'hash-wasm';
import { readBlocks, Cancelled } from './inspect.js';

const BLOCK = 4 << 20;
const FILLS = [0xFF, 0x00];

let hashers = null;
async function hashersOnce() {
  hashers ??= Promise.all([createCRC32(), createMD5(), createSHA1()]);
  return hashers;
}

// The saved states of the three hashes after every byte of `blob`.
export async function hashImage(blob, { cancelled = () => false } = {}) {
  const [crc, md5, sha1] = await hashersOnce();
  for (const h of [crc, md5, sha1]) h.init();
  for await (const block of readBlocks(blob, 0, blob.size)) {
    if (cancelled()) throw new Cancelled();
    crc.update(block);
    md5.update(block);
    sha1.update(block);
  }
  return { size: blob.size, crc: crc.save(), md5: md5.save(), sha1: sha1.save() };
}

// The hex digest of a hash resumed from `state` and fed `count` fillers.
function withFill(hasher, state, fill, count) {
  hasher.load(state);
  if (count > 0) {
    const block = new Uint8Array(Math.min(BLOCK, count)).fill(fill);
    for (let left = count; left > 0; left -= block.length) {
      hasher.update(left >= block.length ? block : block.subarray(0, left));
    }
  }
  return hasher.digest('hex');
}

// The match of a hashed image whose header gives `gameCode` and
// `cartridgeSize`, among the entries of the DATs added (`entry(n)` gives
// entry n): {entry, name} for the entry matched, {damaged: true} when an
// entry listing its game code has the size it would be restored to but
// other digests, else {unknown: true}.
export async function matchImage(vamu, hashed, gameCode, cartridgeSize, entry) {
  const [crc, md5, sha1] = await hashersOnce();
  const sizes = vamu.datSizes(gameCode, hashed.size) ?? [];
  for (const size of sizes) {
    for (const fill of FILLS) {
      const count = size - hashed.size;
      const crcHex = withFill(crc, hashed.crc, fill, count);
      const found = vamu.datFind(gameCode, size, parseInt(crcHex, 16)) ?? [];
      if (found.length) {
        const md5Hex = withFill(md5, hashed.md5, fill, count);
        const sha1Hex = withFill(sha1, hashed.sha1, fill, count);
        for (const n of found) {
          const e = entry(n);
          if (e.size === size && e.crc32 === crcHex && e.md5 === md5Hex && e.sha1 === sha1Hex) {
            return { entry: n, name: e.name };
          }
        }
      }
      if (count === 0) break;  // no filler to vary
    }
  }
  const restored = Math.max(cartridgeSize, hashed.size);
  const listed = vamu.datWithCode(gameCode) ?? [];
  if (listed.some((n) => entry(n).size === restored)) return { damaged: true };
  return { unknown: true };
}
