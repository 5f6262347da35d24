// The benchmark's worker: the page's own reading code (inspect.js, verify.js
// over vamu.wasm) timed beside the browser's plain read and hash-wasm's
// digests of the same bytes, in one worker, as the page's worker runs them.
import { createCRC32, createMD5, createSHA1 } from 'hash-wasm';
import { loadVamu } from '../src/vamu.js';
import { inspectImage } from '../src/inspect.js';
import { hashImage, matchImage } from '../src/verify.js';

let vamu = null;
let hashers = null;
const entries = [];
let held = null;  // the last whole read kept
let restored = null;  // the restored image's bytes, made once for the digests in memory

const seconds = async (fn) => {
  const t0 = performance.now();
  const result = await fn();
  return { seconds: (performance.now() - t0) / 1000, ...result };
};

const jobs = {
  async init(m) {
    vamu = await loadVamu(await (await fetch('vamu.wasm')).arrayBuffer());
    hashers = await Promise.all([createCRC32(), createMD5(), createSHA1()]);
    return { version: vamu.version() };
  },
  async dat(m) {
    const result = vamu.addDat(new Uint8Array(await m.file.arrayBuffer()));
    if (!result.ok) throw new Error(`the DAT: ${result.error}`);
    entries.push(...result.entries);
    return { entries: result.entries.length };
  },
  // What the page's worker does for a row: header, banner, kept-length scan.
  row: (m) => seconds(async () => {
    const info = await inspectImage(vamu, m.file);
    return { kept: info.kept, gameCode: info.gameCode, cartridgeSize: info.cartridgeSize };
  }),
  // The browser's own read of the bytes from `from` to the end.
  read: (m) => seconds(async () => ({ bytes: (await m.file.slice(m.from, m.file.size).arrayBuffer()).byteLength })),
  // The page's match: the image hashed in blocks, then its digests as
  // restored to each size the DAT lists, and the entry they match.
  verify: (m) => seconds(async () => {
    const hashed = await hashImage(m.file);
    const found = await matchImage(vamu, hashed, m.gameCode, m.cartridgeSize, (n) => entries[n]);
    if (found.name == null) throw new Error(`the page's verify found no entry: ${JSON.stringify(found)}`);
    return { name: found.name };
  }),
  // hash-wasm's three digests of the restored image held whole in memory.
  digests: (m) => {
    if (!restored || restored.length !== m.size) {
      restored = new Uint8Array(m.size).fill(m.fill);
      restored.set(new Uint8Array(held));
      held = null;
    }
    return seconds(async () => {
      const hex = hashers.map((h) => { h.init(); h.update(restored); return h.digest('hex'); });
      return { crc32: hex[0], md5: hex[1], sha1: hex[2] };
    });
  },
  // The file read whole, kept on request for the digests above.
  whole: (m) => seconds(async () => {
    const bytes = await m.file.arrayBuffer();
    if (m.keep) { restored = null; held = bytes; }
    return { bytes: bytes.byteLength };
  }),
};

self.onmessage = async ({ data: m }) => {
  try {
    self.postMessage({ id: m.id, result: await jobs[m.type](m) });
  } catch (e) {
    self.postMessage({ id: m.id, error: String(e.message ?? e) });
  }
};
