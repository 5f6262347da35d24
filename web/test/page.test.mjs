// The page in Debian's Chromium, headless, driven by playwright-core, with
// the site served on 127.0.0.1 on a free port: saves as downloads and into
// a picked folder (the origin-private file system, handed to the page by
// its test hook) compared byte for byte with romtrim's own copies, a
// restore, a zip member, a file that is no image, a cancelled save, and the
// single-file page from file://. No request may go to any other origin.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { chromium } from 'playwright-core';
import { image, putBanner } from './images.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const site = path.join(root, 'build/web');
const romtrim = path.resolve(root, process.env.ROMTRIM ?? 'build/native/bin/romtrim');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vamu-page-'));
const MiB = 1 << 20;
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

let server;
let origin;
let browser;
let skip = false;
const foreign = [];  // requests to anywhere but the site, blob: and data:

before(async () => {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
  server = http.createServer((req, res) => {
    const file = path.join(site, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    const name = file.endsWith('/') ? path.join(file, 'index.html') : file;
    if (!name.startsWith(site) || !fs.existsSync(name)) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'content-type': types[path.extname(name)] ?? 'application/octet-stream' });
    res.end(fs.readFileSync(name));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  origin = `http://127.0.0.1:${server.address().port}`;
  try {
    const root = process.getuid?.() === 0;
    browser = await chromium.launch({ executablePath: process.env.VAMU_CHROMIUM ?? '/usr/bin/chromium', args: root ? ['--no-sandbox'] : [] });
  } catch (e) {
    skip = `Chromium cannot start: ${e.message.split('\n')[0]}`;
  }
});

after(async () => {
  await browser?.close();
  server?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

async function open(url = `${origin}/`) {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  page.on('request', (r) => {
    const u = r.url();
    if (!(u.startsWith(`${origin}/`) || u.startsWith('blob:') || u.startsWith('data:') || (url.startsWith('file:') && u === url))) foreign.push(u);
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.errors = errors;
  await page.goto(url);
  await page.waitForSelector('body[data-ready="1"]');
  return page;
}

const idle = (page) => page.waitForFunction(() => !document.body.dataset.busy);
const row = (page, name) => page.locator(`tbody tr[data-name="${name}"]`);
const stateOf = async (page, name) => row(page, name).locator('td.state').innerText();

function write(name, bytes) {
  const file = path.join(dir, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
  return file;
}

// romtrim's copy of `file`, trimmed (or restored with -r).
function native(file, ...args) {
  const out = path.join(dir, 'native', `${path.basename(file)}.${args.length ? 'restored' : 'trimmed'}`);
  fs.mkdirSync(path.dirname(out), { recursive: true });
  execFileSync(romtrim, ['-q', '-f', ...args, '-o', out, file]);
  return fs.readFileSync(out);
}

async function download(page, name, button = 'Save') {
  const [dl] = await Promise.all([page.waitForEvent('download'), row(page, name).getByRole('button', { name: new RegExp(`^${button}`) }).click()]);
  const to = path.join(dir, 'downloads', `${Date.now()}-${dl.suggestedFilename()}`);
  await dl.saveAs(to);
  return { name: dl.suggestedFilename(), bytes: fs.readFileSync(to) };
}

// The origin-private file system as the picked folder, and what is in it.
async function pickPrivateFolder(page, files = {}) {
  await page.evaluate(async (files) => {
    const root = await navigator.storage.getDirectory();
    for await (const name of root.keys()) await root.removeEntry(name, { recursive: true });
    for (const [name, text] of Object.entries(files)) {
      let d = root;
      const parts = name.split('/');
      const base = parts.pop();
      for (const p of parts) d = await d.getDirectoryHandle(p, { create: true });
      const w = await (await d.getFileHandle(base, { create: true })).createWritable();
      await w.write(text);
      await w.close();
    }
    globalThis.vamuTestHooks = { ...globalThis.vamuTestHooks, pickFolder: async () => root };
  }, files);
  await page.getByRole('button', { name: 'Choose output folder' }).click();
}

// Each file in the origin-private file system by its SHA-256.
async function privateFiles(page) {
  const list = await page.evaluate(async () => {
    const out = {};
    async function walk(d, prefix) {
      for await (const [name, h] of d.entries()) {
        if (h.kind === 'directory') await walk(h, `${prefix}${name}/`);
        else {
          const digest = await crypto.subtle.digest('SHA-256', await (await h.getFile()).arrayBuffer());
          out[prefix + name] = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
        }
      }
    }
    await walk(await navigator.storage.getDirectory(), '');
    return out;
  });
  return list;
}

test('a 64 MiB image is trimmed and downloaded byte for byte as romtrim trims it', async (t) => {
  if (skip) return t.skip(skip);
  const big = image({ size: 64 * MiB, used: 20 * MiB + 3, capacity: 0x09, tail: [[0x33, 0x1000], [0xFF, 64 * MiB]] });
  putBanner(big, 0x2000, 'Big Game\nVamu');
  const file = write('Big.nds', big);
  const page = await open();
  await page.setInputFiles('#files', file);
  await idle(page);
  assert.match(await stateOf(page, 'Big.nds'), /^full/);
  assert.match(await row(page, 'Big.nds').locator('th').innerText(), /Big Game/);
  // The icon was drawn: its top-left pixel is red and opaque.
  const pixel = await row(page, 'Big.nds').locator('canvas').evaluate((c) => Array.from(c.getContext('2d').getImageData(0, 0, 1, 1).data));
  assert.deepEqual(pixel, [255, 0, 0, 255]);
  const got = await download(page, 'Big.nds');
  assert.equal(got.name, 'Big_trim.nds');
  assert.ok(got.bytes.equals(native(file)), 'the download is romtrim\'s copy');
  assert.deepEqual(page.errors, []);
});

test('a folder is saved into the picked folder with its subfolders, an existing file kept', async (t) => {
  if (skip) return t.skip(skip);
  const a = write('roms/A.nds', image({ size: 4 * MiB, used: MiB, tail: [[0x00, 8 * MiB]] }));
  const b = write('roms/sub/B.nds', image({ size: 2 * MiB, used: MiB / 2, tail: [[0xFF, 8 * MiB]] }));
  const c = write('roms/sub/deeper/C.ids', image({ size: MiB, used: 0x10000, tail: [[0xFF, 8 * MiB]] }));
  write('roms/notes.txt', 'not an image');
  const page = await open();
  await pickPrivateFolder(page, { 'sub/B.nds': 'old' });
  await page.setInputFiles('#folder', path.join(dir, 'roms'));
  await idle(page);
  assert.match(await page.locator('#others').innerText(), /notes\.txt: not a DS image/);
  await page.getByRole('button', { name: 'Save all' }).click();
  await idle(page);
  const files = await privateFiles(page);
  assert.deepEqual(Object.keys(files).sort(), ['A.nds', 'sub/B.nds', 'sub/deeper/C.ids']);
  assert.equal(files['A.nds'], sha256(native(a)));
  assert.equal(files['sub/deeper/C.ids'], sha256(native(c)));
  assert.equal(files['sub/B.nds'], sha256('old'));
  assert.match(await stateOf(page, 'B.nds'), /kept the existing B\.nds/);
  // Ticked, the existing file is replaced.
  await page.getByLabel('Replace existing files').check();
  await row(page, 'B.nds').getByRole('button', { name: /^Save/ }).click();
  await idle(page);
  assert.equal((await privateFiles(page))['sub/B.nds'], sha256(native(b)));
});

test('a trimmed copy is restored to its cartridge size', async (t) => {
  if (skip) return t.skip(skip);
  const full = image({ size: 8 * MiB, used: 3 * MiB, capacity: 0x06, tail: [[0x00, 8 * MiB]] });
  const trimmed = write('R_trim.nds', full.subarray(0, 3 * MiB + 512));
  const page = await open();
  await page.setInputFiles('#files', trimmed);
  await idle(page);
  const got = await download(page, 'R_trim.nds', 'Restore');
  assert.equal(got.name, 'R.nds');
  assert.ok(got.bytes.equals(full), 'the restored image is the full one');
  assert.ok(got.bytes.equals(native(trimmed, '-r', '--fill', '0x00')));
});

// The resident memory of the browser's own process (where Blobs live), in bytes.
async function browserResident() {
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  await cdp.detach();
  const pid = processInfo.find((p) => p.type === 'browser').id;
  return Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m)[1]) * 1024;
}

test('a restore to 512 MiB is downloaded whole while the browser holds one block of its filler', async (t) => {
  if (skip) return t.skip(skip);
  const trimmed = write('Huge_trim.nds', image({ size: MiB, used: MiB, capacity: 0x0C }));
  const page = await open();
  await page.setInputFiles('#files', trimmed);
  await idle(page);
  const before = await browserResident();
  const [dl] = await Promise.all([page.waitForEvent('download'), row(page, 'Huge_trim.nds').getByRole('button', { name: /^Restore/ }).click()]);
  const file = await dl.path();
  // The download's Blob is still referred to: the filler, were it copied,
  // would be held now.
  const grown = (await browserResident()) - before;
  assert.equal(dl.suggestedFilename(), 'Huge.nds');
  assert.equal(fs.statSync(file).size, 512 * MiB);
  const want = crypto.createHash('sha256').update(fs.readFileSync(trimmed));
  const fill = Buffer.alloc(16 * MiB, 0xFF);
  for (let at = MiB; at < 512 * MiB; at += fill.length) want.update(fill.subarray(0, Math.min(fill.length, 512 * MiB - at)));
  const got = crypto.createHash('sha256');
  for await (const piece of fs.createReadStream(file, { highWaterMark: 16 * MiB })) got.update(piece);
  await dl.delete();
  assert.equal(got.digest('hex'), want.digest('hex'), 'the restored image is the trimmed one and 0xFF up to 512 MiB');
  assert.ok(grown < 128 * MiB, `the browser grew by ${(grown / MiB).toFixed(0)} MiB`);
});

test('the members of a zip are listed and trimmed; other members and files are passed over', async (t) => {
  if (skip) return t.skip(skip);
  const inner = write('zipped/Z.nds', image({ size: 2 * MiB, used: MiB / 4, tail: [[0xFF, 8 * MiB]] }));
  const stored = write('zipped/S.nds', image({ size: MiB, used: MiB / 8, tail: [[0x00, 8 * MiB]] }));
  write('zipped/readme.txt', 'hello');
  const zip = path.join(dir, 'games.zip');
  execFileSync('zip', ['-q', '-j', zip, inner, path.join(dir, 'zipped/readme.txt')]);
  execFileSync('zip', ['-q', '-j', '-0', zip, stored]);
  const other = write('other.bin', 'x');
  const page = await open();
  await page.setInputFiles('#files', [zip, other]);
  await idle(page);
  const others = await page.locator('#others').innerText();
  assert.match(others, /games\.zip › readme\.txt: not a DS image/);
  assert.match(others, /other\.bin: not a DS image/);
  for (const [name, file] of [['Z.nds', inner], ['S.nds', stored]]) {
    const got = await download(page, name);
    assert.equal(got.name, name.replace('.nds', '_trim.nds'));
    assert.ok(got.bytes.equals(native(file)), `${name} from the zip`);
  }
});

test('a cancelled save leaves nothing half-written', async (t) => {
  if (skip) return t.skip(skip);
  const file = write('cancel/Long.nds', image({ size: 32 * MiB, used: 24 * MiB, tail: [[0xFF, 64 * MiB]] }));
  const page = await open();
  await pickPrivateFolder(page, { 'Old.nds': 'old bytes' });
  fs.copyFileSync(file, path.join(dir, 'cancel/Old.nds'));
  await page.setInputFiles('#files', [file, path.join(dir, 'cancel/Old.nds')]);
  await idle(page);
  // The second block of each write waits for Cancel.
  await page.evaluate(() => {
    globalThis.vamuTestHooks.beforeChunk = async (i) => {
      if (i === 1) document.getElementById('cancel').click();
    };
  });
  await row(page, 'Long.nds').getByRole('button', { name: /^Save/ }).click();
  await idle(page);
  assert.match(await stateOf(page, 'Long.nds'), /not saved: cancelled/);
  await page.getByLabel('Replace existing files').check();
  await row(page, 'Old.nds').getByRole('button', { name: /^Save/ }).click();
  await idle(page);
  assert.match(await stateOf(page, 'Old.nds'), /not saved: cancelled/);
  const files = await privateFiles(page);
  assert.deepEqual(Object.keys(files), ['Old.nds']);
  assert.equal(files['Old.nds'], sha256('old bytes'));
});

test('the single-file page works from file://', async (t) => {
  if (skip) return t.skip(skip);
  const file = write('single/One.nds', putBanner(image({ size: 2 * MiB, used: MiB, tail: [[0xFF, 8 * MiB]] }), 0x3000, 'One'));
  const page = await open(`file://${path.join(site, 'vamu-rom-trimmer.html')}`);
  await page.setInputFiles('#files', file);
  await idle(page);
  assert.match(await row(page, 'One.nds').locator('th').innerText(), /One/);
  const got = await download(page, 'One.nds');
  assert.ok(got.bytes.equals(native(file)));
  assert.deepEqual(page.errors, []);
});

// A DAT line of clrmamepro text for `bytes` (the image as a DAT lists it).
function datGame(name, bytes, serial) {
  const h = (a) => crypto.createHash(a).update(bytes).digest('hex');
  const crc = execFileSync('python3', ['-c', 'import sys,zlib;print("%08X"%zlib.crc32(sys.stdin.buffer.read()))'], { input: bytes }).toString().trim();
  return `game ( name "${name}" serial "${serial}" rom ( name "${name}.nds" size ${bytes.length} crc ${crc} md5 ${h('md5')} sha1 ${h('sha1')} serial "${serial}" ) )\n`;
}

const datText = (...games) => `clrmamepro ( name "Web Test DAT" )\n${games.join('')}`;

test('a DAT: the trimmed image matches its entry, the totals and the fixdat give the missing one', async (t) => {
  if (skip) return t.skip(skip);
  const full = image({ size: 4 * MiB, used: MiB, capacity: 0x07, tail: [[0xFF, 8 * MiB]] });
  const trimmed = write('dat/Have_trim.nds', full.subarray(0, MiB + 0x2000));
  const missing = image({ size: 2 * MiB, used: MiB / 2, title: 'MISSING', tail: [[0x00, 8 * MiB]] });
  const dat = write('dat/web.dat', datText(datGame('Have <&> Game', full, 'VWEB'), datGame('Missing & <Co>', missing, 'VMIS')));
  const page = await open();
  await page.setInputFiles('#files', trimmed);
  await page.getByLabel('Add DAT').setInputFiles(dat);
  await idle(page);
  assert.equal(await row(page, 'Have_trim.nds').locator('td.match').innerText(), 'Have <&> Game');
  assert.match(await page.locator('#dats').innerText(), /1 of 2 entries found, 1 missing/);
  const [dl] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: /^Download fixdat/ }).click()]);
  const xml = fs.readFileSync(await dl.path(), 'utf8');
  assert.match(dl.suggestedFilename(), /^Web Test DAT fixdat \d{4}-\d\d-\d\d\.xml$/);
  assert.match(xml, /<game name="Missing &amp; &lt;Co>">/);
  assert.doesNotMatch(xml, /Have/);
  assert.equal((xml.match(/<rom /g) ?? []).length, 1);
  assert.deepEqual(page.errors, []);
});

test('a DAT in a zip; a damaged image and one that matches nothing', async (t) => {
  if (skip) return t.skip(skip);
  const good = image({ size: 2 * MiB, used: MiB, tail: [[0xFF, 8 * MiB]] });
  const damaged = Buffer.from(good);
  damaged[0x5000] ^= 1;
  write('datzip/Damaged.nds', damaged);
  const otherBytes = image({ size: 2 * MiB, used: MiB, title: 'OTHER', tail: [[0x00, 8 * MiB]] });
  otherBytes.write('VOTH', 0x0C, 'latin1');
  const other = write('datzip/Other.nds', otherBytes);
  write('datzip/inner.dat', datText(datGame('Good Game', good, 'VWEB')));
  const zip = path.join(dir, 'datzip/dats.zip');
  execFileSync('zip', ['-q', '-j', zip, path.join(dir, 'datzip/inner.dat')]);
  const page = await open();
  await page.getByLabel('Add DAT').setInputFiles(zip);
  await idle(page);
  await page.setInputFiles('#files', [path.join(dir, 'datzip/Damaged.nds'), other]);
  await idle(page);
  assert.equal(await row(page, 'Damaged.nds').locator('td.match').innerText(), 'damaged');
  assert.equal(await row(page, 'Other.nds').locator('td.match').innerText(), 'unknown');
  assert.match(await page.locator('#dats').innerText(), /0 of 1 entries found, 1 missing/);
  assert.deepEqual(page.errors, []);
});

test('no request went to any other origin', (t) => {
  if (skip) return t.skip(skip);
  assert.deepEqual(foreign, []);
});
