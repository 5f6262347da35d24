// The page's work off its main thread: reading each image's header, banner
// and tail through the core in WebAssembly, and listing .zip archives.
import { loadVamu } from './vamu.js';
import { inspectImage, Cancelled } from './inspect.js';
import { listZip } from './zip.js';

let vamu = null;
let generation = 0;  // bumped by a cancel: work of an older one stops
const queue = [];
let busy = false;

const isImageName = (name) => /\.(nds|ids)$/i.test(name);

self.onmessage = async (event) => {
  const m = event.data;
  if (m.type === 'init') {
    vamu = await loadVamu(m.wasm);
    self.postMessage({ type: 'ready', version: vamu.version() });
    return;
  }
  if (m.type === 'cancel') {
    generation++;
    for (const job of queue.splice(0)) self.postMessage({ type: 'cancelled', id: job.id });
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
    if (job.generation !== generation) { self.postMessage({ type: 'cancelled', id: job.id }); continue; }
    try {
      if (job.type === 'inspect') await inspect(job);
      else if (job.type === 'zip') await zip(job);
    } catch (e) {
      if (e instanceof Cancelled) self.postMessage({ type: 'cancelled', id: job.id });
      else self.postMessage({ type: 'error', id: job.id, message: String(e.message ?? e) });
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
  self.postMessage({ type: 'result', id: job.id, info });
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
