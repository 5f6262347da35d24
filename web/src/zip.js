// The members of a .zip archive, read with File.slice from its central
// directory: stored members are slices of the archive itself, deflated ones
// are unpacked by the browser's DecompressionStream('deflate-raw'). Other
// methods, encrypted members and ZIP64 archives are named as unsupported.
import { readBytes } from './inspect.js';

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
  return new Response(data.stream().pipeThrough(new DecompressionStream('deflate-raw'))).blob();
}
