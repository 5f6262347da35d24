// The page: the list of images with what a trim saves, and the saves into a
// picked folder or as downloads. The reading runs in a worker (worker.js);
// the saves write slices of the files the user gave, never a whole copy in
// memory.
import { Cancelled } from './inspect.js';
import { fillerParts } from './filler.js';

const $ = (id) => document.getElementById(id);
const hooks = () => globalThis.vamuTestHooks ?? {};
const isImageName = (name) => /\.(nds|ids)$/i.test(name);
const isZipName = (name) => /\.zip$/i.test(name);
const WRITE_CHUNK = 4 << 20;

const items = new Map();  // id -> item
const datJobs = new Map();  // id -> the name of a DAT being read
const dats = [];  // the DATs read: {dat, name, form, first, entries, file}
let nextId = 1;
let outputDir = null;
let saving = null;  // the AbortController of the saves under way
let worker;

// ---- The worker ----

function wasmBytes() {
  const inline = globalThis.VAMU_INLINE;
  if (inline) return Promise.resolve(Uint8Array.from(atob(inline.wasm), (c) => c.charCodeAt(0)).buffer);
  return fetch('vamu.wasm').then((r) => r.arrayBuffer());
}

function startWorker() {
  const inline = globalThis.VAMU_INLINE;
  const url = inline ? URL.createObjectURL(new Blob([inline.worker], { type: 'text/javascript' })) : 'worker.js';
  worker = new Worker(url);
  worker.onmessage = (e) => onWorker(e.data);
  worker.onerror = (e) => setStatus(`The reader stopped: ${e.message}`);
  return wasmBytes().then((wasm) => worker.postMessage({ type: 'init', wasm }, [wasm]));
}

function onWorker(m) {
  if (m.type === 'ready') {
    $('version').textContent = m.version;
    document.body.dataset.ready = '1';
    return;
  }
  if (m.type === 'fixdat') return saveFixdat(m);
  if (datJobs.has(m.id) && (m.type === 'dat' || m.type === 'error' || m.type === 'cancelled')) {
    const name = datJobs.get(m.id);
    datJobs.delete(m.id);
    const result = m.type === 'dat' ? m.result : { ok: false, error: m.type === 'error' ? m.message : 'cancelled' };
    if (result.ok) dats.push({ ...result, file: name });
    else datProblem(name, result.error);
    renderDats();
    settle();
    return;
  }
  const item = items.get(m.id);
  if (!item) return;
  if (m.type === 'matching') {
    item.matching = true;
    if (item.matchCell) item.matchCell.textContent = matchText(item);
    settle();
    return;
  }
  if (m.type === 'match') {
    item.matching = false;
    item.match = m.match;
    if (item.matchCell) item.matchCell.textContent = matchText(item);
    renderDats();
    settle();
    return;
  }
  if (m.type === 'progress') {
    item.progress = percent(m.done, m.total);
    if (item.stateCell) item.stateCell.textContent = stateText(item);
  } else if (m.type === 'result') {
    item.info = m.info;
    item.pending = false;
    render(item);
  } else if (m.type === 'zip') {
    item.row?.remove();
    items.delete(item.id);
    for (const entry of m.entries) {
      const parts = entry.name.split('/');
      const base = parts.pop();
      const where = `${item.name} \u203A ${entry.name}`;
      if (entry.file) addImage(entry.file, base, item.dirs.concat(parts), where);
      else passOver(where, entry.passed);
    }
    settle();
  } else if (m.type === 'error') {
    item.pending = false;
    if (item.kind === 'zip') { item.row?.remove(); items.delete(item.id); passOver(item.name, m.message); }
    else { item.error = m.message; render(item); }
  } else if (m.type === 'cancelled') {
    item.pending = false;
    item.cancelled = true;
    render(item);
  }
  settle();
}

// ---- Adding files ----

// `dirs`: the subfolders between the folder given and the file, mirrored
// below a picked output folder.
function addFile(file, dirs) {
  if (isImageName(file.name)) addImage(file, file.name, dirs, null);
  else if (/\.(dat|xml)$/i.test(file.name)) addDat(file);
  else if (isZipName(file.name)) {
    const item = { id: nextId++, kind: 'zip', name: file.name, dirs, pending: true };
    items.set(item.id, item);
    worker.postMessage({ type: 'zip', id: item.id, file, name: file.name });
  } else passOver(dirs.concat(file.name).join('/'), 'not a DS image');
  settle();
}

function addImage(file, name, dirs, where) {
  const item = { id: nextId++, kind: 'image', file, name, dirs, where, pending: true };
  items.set(item.id, item);
  item.row = document.createElement('tr');
  item.row.dataset.name = name;
  $('images').tBodies[0].append(item.row);
  render(item);
  worker.postMessage({ type: 'inspect', id: item.id, file, name });
}

function passOver(name, why) {
  const li = document.createElement('li');
  li.textContent = `${name}: ${why}`;
  $('others').append(li);
}

// A folder from a file input: every file's path below the folder chosen.
function addFileList(list) {
  for (const file of list) {
    const parts = (file.webkitRelativePath || file.name).split('/');
    parts.pop();
    addFile(file, parts.slice(1));
  }
}

async function addDropped(dataTransfer) {
  const entries = [...dataTransfer.items].map((i) => i.webkitGetAsEntry?.()).filter(Boolean);
  if (entries.length === 0) return addFileList(dataTransfer.files);
  for (const entry of entries) await walk(entry, [], !entry.isFile);
}

// A dropped folder's own name is not mirrored below the output folder, as
// for a chosen one: its subfolders are.
async function walk(entry, dirs, top) {
  if (entry.isFile) {
    const file = await new Promise((ok, fail) => entry.file(ok, fail));
    addFile(file, dirs);
    return;
  }
  const inner = top ? dirs : dirs.concat(entry.name);
  const reader = entry.createReader();
  for (;;) {
    const batch = await new Promise((ok, fail) => reader.readEntries(ok, fail));
    if (batch.length === 0) break;
    for (const e of batch) await walk(e, inner, false);
  }
}

// ---- The table ----

const units = ['B', 'KiB', 'MiB', 'GiB'];
function bytes(n) {
  if (n == null) return '';
  let u = 0;
  let v = n;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; u++; }
  return u === 0 ? `${n} B` : `${v.toFixed(v < 10 ? 2 : 1)} ${units[u]}`;
}
const percent = (done, total) => `${total ? Math.floor((100 * done) / total) : 100}%`;

function cell(row, label, content, cls) {
  const td = document.createElement('td');
  td.dataset.label = label;
  if (cls) td.className = cls;
  if (content instanceof Node) td.append(content);
  else td.textContent = content ?? '';
  row.append(td);
  return td;
}

function render(item) {
  const row = item.row;
  const info = item.info;
  row.replaceChildren();
  const title = document.createElement('div');
  title.className = 'title';
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 32;
  canvas.setAttribute('aria-hidden', 'true');
  if (info?.banner.icon) {
    canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(info.banner.icon), 32, 32), 0, 0);
  }
  title.append(canvas);
  const lines = document.createElement('div');
  const text = document.createElement('span');
  text.className = 'lines';
  text.textContent = info ? (info.banner.english || info.title || item.name) : item.name;
  const file = document.createElement('span');
  file.className = 'note';
  file.textContent = item.where ?? item.dirs.concat(item.name).join('/');
  lines.append(text, file);
  title.append(lines);
  const th = document.createElement('th');
  th.scope = 'row';
  th.append(title);
  row.append(th);
  const code = document.createElement('span');
  code.textContent = info?.gameCode ?? '';
  const unit = document.createElement('span');
  unit.className = 'unit';
  unit.textContent = info?.unit ?? '';
  const codeCell = document.createElement('span');
  codeCell.append(code, unit);
  cell(row, 'Game code', codeCell);
  cell(row, 'Size', bytes(item.file.size), 'num');
  cell(row, 'Kept', info ? bytes(info.kept) : '', 'num');
  cell(row, 'Saving', info ? bytes(info.saving) : '', 'num');
  item.stateCell = cell(row, 'State', stateText(item), 'state');
  item.matchCell = cell(row, 'Match', matchText(item), 'match');
  const actions = cell(row, 'Actions', '');
  if (info) {
    const save = button('Save', () => saveItems([item], 'trim'), `Save the trimmed copy of ${item.name}`);
    save.disabled = info.state === 'not an image';
    actions.append(save);
    if (info.restoredName && info.state !== 'not an image' && info.cartridgeSize > info.size) {
      actions.append(button('Restore', () => saveItems([item], 'restore'), `Restore ${item.name} to its cartridge size`));
    }
  }
}

function stateText(item) {
  if (item.saveState) return item.saveState;
  if (item.error) return `cannot be read: ${item.error}`;
  if (item.cancelled) return 'cancelled';
  if (!item.info) return item.progress ? `reading ${item.progress}` : 'reading';
  const notes = [item.info.state];
  if (item.info.banner.state !== 'ok') notes.push(`banner ${item.info.banner.state}`);
  else if (!item.info.banner.checksumsOk) notes.push('banner checksum bad');
  return notes.join(', ');
}

// The entry an image matched, by its name; "unknown" and "damaged" (an
// entry of its game code and size has other digests); a dash without DATs.
function matchText(item) {
  const m = item.match;
  if (item.matching || (!m && dats.length && item.info)) return 'checking';
  if (!m) return '\u2014';
  if (m.name != null) return m.name;
  if (m.damaged) return 'damaged';
  if (m.unknown) return 'unknown';
  if (m.cancelled) return 'not checked: cancelled';
  return `cannot be checked: ${m.error}`;
}

function setState(item, text) {
  item.saveState = text;
  if (item.stateCell) item.stateCell.textContent = stateText(item);
}

function button(label, action, name) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'small';
  b.textContent = label;
  if (name) b.setAttribute('aria-label', name);
  b.addEventListener('click', action);
  return b;
}

function images() { return [...items.values()].filter((i) => i.kind === 'image'); }

function settle() {
  const list = images();
  const read = list.filter((i) => i.info);
  const reading = [...items.values()].some((i) => i.pending || i.matching) || datJobs.size > 0;
  $('save-all').disabled = saving !== null || !read.some((i) => i.info.state !== 'not an image');
  $('cancel').disabled = saving === null && !reading;
  $('total-size').textContent = bytes(read.reduce((s, i) => s + i.info.size, 0));
  $('total-kept').textContent = bytes(read.reduce((s, i) => s + i.info.kept, 0));
  $('total-saving').textContent = bytes(read.reduce((s, i) => s + i.info.saving, 0));
  document.body.dataset.busy = reading || saving ? '1' : '';
}

function setStatus(text) { $('status').textContent = text; }

// ---- DATs ----

function addDat(file) {
  const id = nextId++;
  datJobs.set(id, file.name);
  worker.postMessage({ type: 'dat', id, file, name: file.name });
  settle();
}

function datProblem(name, why) {
  const li = document.createElement('li');
  li.className = 'problem';
  li.textContent = `${name}: ${why}`;
  $('dat-problems').append(li);
}

// The entries of each DAT that an image matched (each counts once).
function foundEntries() {
  const found = new Set();
  for (const item of images()) if (item.match?.name != null) found.add(item.match.entry);
  return found;
}

// Each DAT with what the list holds of it, and its fixdat.
function renderDats() {
  const found = foundEntries();
  const list = $('dats');
  list.replaceChildren();
  for (const dat of dats) {
    const n = dat.entries.length;
    const have = dat.entries.filter((_, i) => found.has(dat.first + i)).length;
    const li = document.createElement('li');
    li.className = 'dat';
    const name = document.createElement('span');
    name.className = 'dat-name';
    name.textContent = `${dat.name || dat.file} (${dat.form})`;
    const totals = document.createElement('span');
    totals.className = 'dat-totals';
    totals.textContent = `${have} of ${n} entries found, ${n - have} missing`;
    li.append(name, totals);
    for (const w of dat.warnings) {
      const note = document.createElement('span');
      note.className = 'note';
      note.textContent = w;
      li.append(note);
    }
    li.append(button('Download fixdat', () => askFixdat(dat), `Download fixdat of ${dat.name || dat.file}`));
    list.append(li);
  }
  $('dats-section').hidden = dats.length === 0 && $('dat-problems').childElementCount === 0;
}

// The date as romtrim spells it, from the local clock.
function today() {
  const d = new Date();
  const two = (v) => String(v).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

function askFixdat(dat) {
  const found = foundEntries();
  const missing = dat.entries.map((_, i) => dat.first + i).filter((n) => !found.has(n));
  worker.postMessage({ type: 'fixdat', dat: dat.dat, missing, date: today() });
}

function saveFixdat(m) {
  const dat = dats.find((d) => d.dat === m.dat);
  if (m.xml == null) { setStatus('The fixdat could not be written.'); return; }
  const base = `${dat?.name || 'DAT'} fixdat ${today()}`.replace(/[\\/:*?"<>|]/g, '_');
  const url = URL.createObjectURL(new Blob([m.xml], { type: 'application/xml' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = `${base}.xml`;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

// ---- Saving ----

// The name of the output: in a picked folder the image's own name (as
// romtrim's --output-dir names it) and for a restore the name without
// "_trim"; as a download, the name romtrim gives a copy beside its input.
function outputName(item, mode) {
  const info = item.info;
  if (mode === 'restore') return info.restoredName;
  if (outputDir) return item.name;
  return info.restoredName ? item.name : info.trimmedName;
}

// The output's bytes, as a list of Blobs written in turn: slices of the
// file, and for a restore the filler as references to one block of it.
function outputParts(item, mode) {
  const info = item.info;
  if (mode === 'trim') return chunks(item.file.slice(0, info.kept));
  return chunks(item.file).concat(fillerParts(info.restoreFill, info.cartridgeSize - info.size));
}

function chunks(blob) {
  const parts = [];
  for (let at = 0; at < blob.size; at += WRITE_CHUNK) parts.push(blob.slice(at, at + WRITE_CHUNK));
  return parts;
}

async function saveItems(list, mode) {
  if (saving) return;
  saving = new AbortController();
  const signal = saving.signal;
  settle();
  let done = 0;
  try {
    for (const item of list) {
      if (signal.aborted) { setState(item, 'not saved: cancelled'); continue; }
      try {
        const name = outputName(item, mode);
        setState(item, 'saving');
        const result = outputDir
          ? await writeInto(outputDir, item.dirs, name, outputParts(item, mode), signal, item)
          : await download(name, outputParts(item, mode));
        setState(item, result);
        if (result.startsWith('saved')) done++;
      } catch (e) {
        setState(item, e instanceof Cancelled || e?.name === 'AbortError' ? 'not saved: cancelled' : `not saved: ${e.message ?? e}`);
      }
    }
  } finally {
    saving = null;
    setStatus(`${done} of ${list.length} saved.`);
    settle();
  }
}

async function download(name, parts) {
  const url = URL.createObjectURL(new Blob(parts, { type: 'application/octet-stream' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
  return `saved as download ${name}`;
}

// Writes `parts` to `name` in the folder `dirs` below `root`. An existing
// file is kept unless "Replace existing files" is ticked; a failed or
// cancelled write is aborted, so that the file's old bytes stay, and an
// entry that this save created is removed again.
async function writeInto(root, dirs, name, parts, signal, item) {
  let dir = root;
  for (const part of dirs) dir = await dir.getDirectoryHandle(part, { create: true });
  let existed = true;
  try {
    await dir.getFileHandle(name);
  } catch (e) {
    if (e.name !== 'NotFoundError' && e.name !== 'TypeMismatchError') throw e;
    if (e.name === 'TypeMismatchError') throw new Error(`${name} is a folder`);
    existed = false;
  }
  if (existed && !$('replace').checked) return `kept the existing ${name}`;
  const handle = await dir.getFileHandle(name, { create: true });
  let writable = null;
  try {
    writable = await handle.createWritable();
    const total = parts.reduce((s, p) => s + p.size, 0);
    let written = 0;
    for (let i = 0; i < parts.length; i++) {
      if (signal.aborted) throw new Cancelled();
      await hooks().beforeChunk?.(i, name);
      if (signal.aborted) throw new Cancelled();
      await writable.write(parts[i]);
      written += parts[i].size;
      setState(item, `saving ${percent(written, total)}`);
    }
    await writable.close();
    writable = null;
  } catch (e) {
    if (writable) await writable.abort().catch(() => {});
    if (!existed) await dir.removeEntry(name).catch(() => {});
    throw e;
  }
  return `saved ${dirs.concat(name).join('/')}`;
}

async function pickOutput() {
  try {
    const pick = hooks().pickFolder ?? (() => window.showDirectoryPicker({ mode: 'readwrite' }));
    outputDir = await pick();
    $('output-name').textContent = `Saves go to the folder \u201C${outputDir.name || 'chosen'}\u201D.`;
  } catch (e) {
    if (e?.name !== 'AbortError') setStatus(`No folder: ${e.message ?? e}`);
  }
}

// ---- Wiring ----

function init() {
  if (window.showDirectoryPicker || hooks().pickFolder) $('pick-output').hidden = false;
  $('pick-output').addEventListener('click', pickOutput);
  $('files').addEventListener('change', (e) => { addFileList(e.target.files); e.target.value = ''; });
  $('folder').addEventListener('change', (e) => { addFileList(e.target.files); e.target.value = ''; });
  $('dat').addEventListener('change', (e) => { for (const f of e.target.files) addDat(f); e.target.value = ''; });
  $('save-all').addEventListener('click', () => saveItems(images().filter((i) => i.info && i.info.state !== 'not an image'), 'trim'));
  $('cancel').addEventListener('click', () => {
    saving?.abort();
    worker.postMessage({ type: 'cancel' });
    setStatus('Cancelled.');
  });
  $('clear').addEventListener('click', () => {
    if (saving) return;
    worker.postMessage({ type: 'cancel' });
    worker.postMessage({ type: 'forget' });
    items.clear();
    $('images').tBodies[0].replaceChildren();
    $('others').replaceChildren();
    renderDats();
    settle();
  });
  // The labels of the file inputs act as buttons from the keyboard too.
  for (const label of document.querySelectorAll('label.button')) {
    label.tabIndex = 0;
    label.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); $(label.htmlFor).click(); }
    });
  }
  const drop = $('drop');
  document.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  document.addEventListener('dragleave', () => drop.classList.remove('over'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    addDropped(e.dataTransfer);
  });
  startWorker();
  settle();
}

init();
