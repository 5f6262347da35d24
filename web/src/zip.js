// The members of a .zip archive, read with File.slice from its central
// directory: stored members are slices of the archive itself, deflated ones
// are unpacked by the browser's DecompressionStream('deflate-raw') as they
// stream, their long runs of filler kept only as their length. Other
// methods, encrypted members and ZIP64 archives are named as unsupported.
import { readBytes } from './inspect.js';
import { fillerParts } from './filler.js';

const EOCD = 0x06054b50;
const CENTRAL = 0x02014b50;
const LOCAL = 0x04034b50;
const decoder = new TextDecoder();

export class ZipError extends Error {}

export async function listZip(blob) {
  const size = blob.size;
  const tailLength = Math.min(size, 0xFFFF + 22);
  const tail = await readBytes(blob, size - tailLength, size);
  const view = new DataView(tail.buffer);
  let at = -1;
  for (let i = tail.length - 22; i >= 0; i--) {
    if (view.getUint32(i, true) === EOCD) { at = i; break; }
  }
  if (at < 0) throw new ZipError('no zip archive');
  const count = view.getUint16(at + 10, true);
  const cdSize = view.getUint32(at + 12, true);
  const cdOffset = view.getUint32(at + 16, true);
  if (count === 0xFFFF || cdSize === 0xFFFFFFFF || cdOffset === 0xFFFFFFFF) throw new ZipError('ZIP64 archives are not supported');
  if (cdOffset + cdSize > size) throw new ZipError('the archive is cut short');
  const cd = await readBytes(blob, cdOffset, cdOffset + cdSize);
  const v = new DataView(cd.buffer);
  const members = [];
  for (let p = 0, n = 0; n < count; n++) {
    if (p + 46 > cd.length || v.getUint32(p, true) !== CENTRAL) throw new ZipError('damaged central directory');
    const flags = v.getUint16(p + 8, true);
    const method = v.getUint16(p + 10, true);
    const compressed = v.getUint32(p + 20, true);
    const size = v.getUint32(p + 24, true);
    const nameLength = v.getUint16(p + 28, true);
    const extraLength = v.getUint16(p + 30, true);
    const commentLength = v.getUint16(p + 32, true);
    const local = v.getUint32(p + 42, true);
    const name = decoder.decode(cd.subarray(p + 46, p + 46 + nameLength));
    p += 46 + nameLength + extraLength + commentLength;
    if (name.endsWith('/')) continue;  // a folder
    let unsupported = null;
    if (flags & 1) unsupported = 'encrypted';
    else if (method !== 0 && method !== 8) unsupported = `compression method ${method}`;
    else if (compressed === 0xFFFFFFFF || size === 0xFFFFFFFF) unsupported = 'ZIP64 member';
    members.push({ name, size, method, unsupported, open: () => openMember(blob, local, compressed, method) });
  }
  return members;
}

// The member's bytes as a Blob.
async function openMember(blob, local, compressed, method) {
  const header = await readBytes(blob, local, local + 30);
  const v = new DataView(header.buffer);
  if (header.length < 30 || v.getUint32(0, true) !== LOCAL) throw new ZipError('damaged member header');
  const start = local + 30 + v.getUint16(26, true) + v.getUint16(28, true);
  const data = blob.slice(start, start + compressed);
  if (method === 0) return data;
  return inflate(data);
}

// Data is gathered into a Blob a few MiB at a time; a run of filler at
// least LONG_RUN long is held as its value and length only.
const GATHER = 4 << 20;
const LONG_RUN = 64 << 10;

// Where the run of `value` that ends `bytes` starts (0: all of them).
function runStart(bytes, value) {
  let i = bytes.length;
  while (i > 0 && bytes[i - 1] === value) i--;
  return i;
}

// A deflated member, unpacked as it streams through the browser's
// DecompressionStream: its data kept in Blobs, and each long run of filler
// (an image's padding) made of references to one block of it (filler.js).
// The Blob is the member byte for byte, and memory holds its data alone.
async function inflate(data) {
  const parts = [];  // Blobs, in order
  let pending = [];  // data not yet in a Blob
  let pendingBytes = 0;
  let runValue = 0;
  let runLength = 0;  // the run of filler that ends what was unpacked so far
  const gather = () => {
    if (pendingBytes === 0) return;
    parts.push(new Blob(pending));
    pending = [];
    pendingBytes = 0;
  };
  const keep = (bytes) => {
    pending.push(bytes);
    pendingBytes += bytes.length;
    if (pendingBytes >= GATHER) gather();
  };
  const endRun = () => {
    if (runLength >= LONG_RUN) {
      gather();
      parts.push(...fillerParts(runValue, runLength));
    } else if (runLength > 0) {
      keep(new Uint8Array(runLength).fill(runValue));
    }
    runLength = 0;
  };
  const reader = data.stream().pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  for (;;) {
    const { value: chunk, done } = await reader.read();
    if (done) break;
    if (chunk.length === 0) continue;
    const last = chunk[chunk.length - 1];
    const start = last === 0x00 || last === 0xFF ? runStart(chunk, last) : chunk.length;
    if (start === 0 && runLength > 0 && runValue === last) {
      runLength += chunk.length;  // the run goes on through the whole chunk
      continue;
    }
    endRun();
    if (start > 0) keep(chunk.subarray(0, start));
    if (start < chunk.length) {
      runValue = last;
      runLength = chunk.length - start;
    }
  }
  endRun();
  gather();
  return new Blob(parts);
}
