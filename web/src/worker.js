// The page's work off its main thread: reading each image's header, banner
// and tail through the core in WebAssembly, listing .zip archives, reading
// DATs through romtrim's readers, and each image's match in them.
import { loadVamu } from './vamu.js';
import { inspectImage, readBytes, Cancelled } from './inspect.js';
import { listZip } from './zip.js';
import { hashImage, matchImage } from './verify.js';

let vamu = null;
let generation = 0;  // bumped by a cancel: work of an older one stops
const queue = [];
let busy = false;

const isImageName = (name) => /\.(nds|ids)$/i.test(name);
const isDatName = (name) => /\.(dat|xml)$/i.test(name);

// The images read, by id: the file, what the match needs of its header, and
// its hashes once they were worked out (only while there are DATs).
const images = new Map();
const entries = [];  // every DAT's entries, numbered as the module's index numbers them
let dats = 0;

self.onmessage = async (event) => {
  const m = event.data;
  if (m.type === 'init') {
    vamu = await loadVamu(m.wasm);
    self.postMessage({ type: 'ready', version: vamu.version() });
    return;
  }
  if (m.type === 'cancel') {
    generation++;
    for (const job of queue.splice(0)) {
      self.postMessage(job.type === 'match' ? { type: 'match', id: job.id, match: { cancelled: true } } : { type: 'cancelled', id: job.id });
    }
    return;
  }
  if (m.type === 'forget') {
    images.clear();
    return;
  }
  if (m.type === 'fixdat') {
    self.postMessage({ type: 'fixdat', dat: m.dat, xml: vamu.fixdat(m.dat, m.missing, m.date) });
    return;
  }
  if (m.type === 'names') {
    self.postMessage({ type: 'names', id: m.id, trimmed: vamu.trimmedName(m.name), restored: vamu.restoredName(m.name) });
    return;
  }
  queue.push({ ...m, generation });
  if (!busy) run();
};

async function run() {
  busy = true;
  while (queue.length) {
    const job = queue.shift();
    if (job.generation !== generation) {
      self.postMessage(job.type === 'match' ? { type: 'match', id: job.id, match: { cancelled: true } } : { type: 'cancelled', id: job.id });
      continue;
    }
    try {
      if (job.type === 'inspect') await inspect(job);
      else if (job.type === 'zip') await zip(job);
      else if (job.type === 'dat') await addDat(job);
      else if (job.type === 'match') await match(job);
    } catch (e) {
      const message = String(e.message ?? e);
      if (job.type === 'match') self.postMessage({ type: 'match', id: job.id, match: e instanceof Cancelled ? { cancelled: true } : { error: message } });
      else if (e instanceof Cancelled) self.postMessage({ type: 'cancelled', id: job.id });
      else self.postMessage({ type: 'error', id: job.id, message });
    }
  }
  busy = false;
}

async function inspect(job) {
  const cancelled = () => job.generation !== generation;
  let last = 0;
  const info = await inspectImage(vamu, job.file, {
    cancelled,
    progress: (done, total) => {
      const now = Date.now();
      if (now - last > 200) { last = now; self.postMessage({ type: 'progress', id: job.id, done, total }); }
    },
  });
  // Yield once, so that a cancel sent meanwhile is seen.
  await new Promise((r) => setTimeout(r, 0));
  if (cancelled()) throw new Cancelled();
  info.trimmedName = vamu.trimmedName(job.name);
  info.restoredName = vamu.restoredName(job.name);
  images.set(job.id, { file: job.file, gameCode: info.gameCode, cartridgeSize: info.cartridgeSize, hashed: null });
  self.postMessage({ type: 'result', id: job.id, info });
  if (dats > 0) queue.push({ type: 'match', id: job.id, generation: job.generation });
}

// A DAT from a .dat or .xml file, or the one such member of a .zip.
async function addDat(job) {
  let file = job.file;
  if (/\.zip$/i.test(job.name)) {
    const members = (await listZip(file)).filter((m) => isDatName(m.name));
    if (members.length !== 1) {
      const words = members.length ? 'the archive holds more than one .dat or .xml' : 'the archive holds no .dat or .xml';
      self.postMessage({ type: 'dat', id: job.id, result: { ok: false, error: words } });
      return;
    }
    if (members[0].unsupported) {
      self.postMessage({ type: 'dat', id: job.id, result: { ok: false, error: `unsupported: ${members[0].unsupported}` } });
      return;
    }
    file = await members[0].open();
  }
  const result = vamu.addDat(await readBytes(file, 0, file.size));
  if (result.ok) {
    dats++;
    entries.push(...result.entries);
    // Every image read so far is looked up again, in all the DATs.
    for (const id of images.keys()) queue.push({ type: 'match', id, generation });
  }
  self.postMessage({ type: 'dat', id: job.id, result });
}

async function match(job) {
  const image = images.get(job.id);
  if (!image) return;
  self.postMessage({ type: 'matching', id: job.id });
  image.hashed ??= await hashImage(image.file, { cancelled: () => job.generation !== generation });
  const found = await matchImage(vamu, image.hashed, image.gameCode, image.cartridgeSize, (n) => entries[n]);
  self.postMessage({ type: 'match', id: job.id, match: found });
}

async function zip(job) {
  const members = await listZip(job.file);
  const entries = [];
  for (const m of members) {
    if (job.generation !== generation) throw new Cancelled();
    if (!isImageName(m.name)) { entries.push({ name: m.name, passed: 'not a DS image' }); continue; }
    if (m.unsupported) { entries.push({ name: m.name, passed: `unsupported: ${m.unsupported}` }); continue; }
    try {
      entries.push({ name: m.name, file: await m.open() });
    } catch (e) {
      entries.push({ name: m.name, passed: `cannot be unpacked: ${e.message ?? e}` });
    }
  }
  self.postMessage({ type: 'zip', id: job.id, entries });
}
