// The core in WebAssembly against the native core: romtrim --json -I reads
// the same images (a table of made cases and a randomized set, both fillers,
// mixed padding, short files), and the kept length, the header's fields
// and the state must agree; the names agree with romtrim's outputs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { loadVamu } from '../src/vamu.js';
import { inspectImage, SCAN_BLOCK } from '../src/inspect.js';
import { image } from './images.mjs';

const root = path.resolve(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), '../..');
const romtrim = process.env.ROMTRIM ?? path.join(root, 'build/native/bin/romtrim');
const vamu = await loadVamu(fs.readFileSync(path.join(root, 'build/web/vamu.wasm')));
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vamu-web-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

// A seeded generator, so that a failure can be made again (VAMU_SEED).
const seed = Number(process.env.VAMU_SEED ?? Date.now() % 100000);
function random(s) {
  return () => {
    s = (s + 0x6D2B79F5) | 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const MiB = 1 << 20;
const table = [
  ['ff-padding', { size: 2 * MiB, used: MiB, tail: [[0xFF, MiB]] }],
  ['zero-padding', { size: 2 * MiB, used: MiB, tail: [[0x00, MiB]] }],
  ['data-at-end', { size: MiB, used: 0x40000, tail: [[0xFF, 0x1000]] }],
  ['mixed-padding', { size: 2 * MiB, used: 0x80000, tail: [[0xFF, 0x30000], [0x00, 0x10], [0xFF, 0x100000], [0x00, MiB]] }],
  ['other-filler-last', { size: 2 * MiB, used: 0x80000, tail: [[0x00, 0x100000], [0xFF, MiB]] }],
  ['run-across-blocks', { size: SCAN_BLOCK * 5 + 77, used: 0x10000, tail: [[0x12, SCAN_BLOCK * 2 + 3], [0xFF, SCAN_BLOCK * 4]] }],
  ['used-beyond-file', { size: MiB, used: 2 * MiB, tail: [[0xFF, MiB]] }],
  ['used-near-end', { size: MiB, used: MiB - 100, tail: [[0xFF, MiB]] }],
  ['dsi-area', { size: 2 * MiB, used: 0x40000, unit: 0x03, dsiUsed: 0x180000, tail: [[0xFF, MiB * 2]] }],
  ['dsi-field-on-ds', { size: 2 * MiB, used: 0x40000, unit: 0x00, dsiUsed: 0x180000, tail: [[0xFF, MiB * 2]] }],
  ['unknown-capacity', { size: MiB + 512, used: 0x40000, capacity: 0x20, tail: [[0x00, MiB * 2]] }],
  ['header-only', { size: 0x160, used: 0x100, tail: [] }],
  ['shorter-than-header', { size: 0x100, used: 0, tail: [] }],
  ['empty', { size: 0, used: 0 }],
];

function randomCase(next, i) {
  const size = 0x160 + Math.floor(next() * 3 * MiB);
  const used = Math.floor(next() * size * 1.2);
  const tail = [];
  for (let n = Math.floor(next() * 6); n >= 0; n--) {
    const value = [0x00, 0xFF, 0x00, 0xFF, 0x33][Math.floor(next() * 5)];
    tail.push([value, Math.floor(next() * (next() < 0.5 ? 600 : MiB))]);
  }
  return [`random-${i}`, { size, used, tail, unit: next() < 0.2 ? 0x02 : 0, dsiUsed: Math.floor(next() * size) }];
}

function writeCases(cases) {
  return cases.map(([name, spec]) => {
    const file = path.join(dir, `${name}.nds`);
    fs.writeFileSync(file, image(spec));
    return file;
  });
}

function nativeInfo(files) {
  const out = execFileSync(romtrim, ['--json', '-I', '--', ...files], { maxBuffer: 64 * MiB });
  const lines = out.toString().trim().split('\n').map((l) => JSON.parse(l));
  return new Map(lines.filter((l) => l.input).map((l) => [l.input, l]));
}

async function compare(files) {
  const native = nativeInfo(files);
  for (const file of files) {
    const n = native.get(file);
    assert.ok(n?.info, `romtrim read ${file}`);
    // Node 18 (Debian 12's) has no fs.openAsBlob: the file is small enough to hold.
    const blob = fs.openAsBlob ? await fs.openAsBlob(file) : new Blob([fs.readFileSync(file)]);
    const ours = await inspectImage(vamu, blob);
    const what = `${path.basename(file)} (seed ${seed})`;
    assert.equal(ours.kept, n.info.keptLength, `kept length of ${what}`);
    assert.equal(ours.state, n.info.state, `state of ${what}`);
    assert.equal(ours.title, n.info.title, `title of ${what}`);
    assert.equal(ours.gameCode, n.info.gameCode, `game code of ${what}`);
    assert.equal(ours.unitCode, n.info.unitCode, `unit of ${what}`);
    assert.equal(ours.usedSize, n.info.usedSize, `used size of ${what}`);
    assert.equal(ours.dsiUsedSize, n.info.dsiUsedSize ?? 0, `DSi used size of ${what}`);
    assert.equal(ours.capacity, n.info.capacity ?? 0, `capacity of ${what}`);
    if (n.info.headerCrc) assert.equal(ours.headerCrc.computed, n.info.headerCrc.computed, `header CRC of ${what}`);
    // The rule over the image in memory agrees with the scan of its tail.
    const bytes = fs.readFileSync(file);
    assert.equal(vamu.trimmedLength(bytes, ours.declaredSize), ours.kept, `in-memory rule for ${what}`);
  }
}

test('the kept length and header fields agree with romtrim over the table', async () => {
  await compare(writeCases(table));
});

test('the kept length and header fields agree with romtrim over a randomized set', async () => {
  const next = random(seed);
  await compare(writeCases(Array.from({ length: 40 }, (_, i) => randomCase(next, i))));
});

test('the output names agree with the native rules', () => {
  const names = [
    ['Game.nds', 'Game_trim.nds', null],
    ['GAME.NDS', 'GAME_trim.nds', null],
    ['Spiel (Ü).Ids', 'Spiel (Ü)_trim.ids', null],
    ['Game_trim.nds', 'Game_trim_trim.nds', 'Game.nds'],
    ['Game_TRIM.NDS', 'Game_TRIM_trim.nds', 'Game.NDS'],
    ['Game.zip', null, null],
    ['nds', null, null],
  ];
  for (const [name, trimmed, restored] of names) {
    assert.equal(vamu.trimmedName(name), trimmed, name);
    assert.equal(vamu.restoredName(name), restored, name);
  }
  // romtrim's own output names for a trim and a restore.
  const [file] = writeCases([['Named Ü', { size: MiB, used: 0x1000, tail: [[0xFF, MiB]] }]]);
  const dry = JSON.parse(execFileSync(romtrim, ['--json', '-n', file]).toString().split('\n')[0]);
  assert.equal(dry.output, path.join(dir, vamu.trimmedName('Named Ü.nds')));
  fs.copyFileSync(file, path.join(dir, 'Named Ü_trim.nds'));
  const restore = JSON.parse(execFileSync(romtrim, ['--json', '-n', '-r', path.join(dir, 'Named Ü_trim.nds')]).toString().split('\n')[0]);
  assert.equal(restore.output, path.join(dir, vamu.restoredName('Named Ü_trim.nds')));
});

// ---- DATs: romtrim's readers in the module, and the match as romtrim finds it ----

const freshVamu = () => loadVamu(fs.readFileSync(path.join(root, 'build/web/vamu.wasm')));

test('the sample DATs read alike in both forms, as the native tests read them', async () => {
  const v = await freshVamu();
  const text = v.addDat(fs.readFileSync(path.join(root, 'tests/dat/samples/nds-sample.dat')));
  const xml = v.addDat(fs.readFileSync(path.join(root, 'tests/dat/samples/nds-sample.xml')));
  assert.ok(text.ok && xml.ok);
  assert.equal(text.form, 'clrmamepro');
  assert.equal(xml.form, 'Logiqx XML');
  assert.equal(text.name, 'Nintendo - Nintendo DS');
  assert.ok(text.entries.length > 0);
  assert.deepEqual(xml.entries, text.entries);
  assert.equal(xml.first, text.entries.length);
  assert.deepEqual(text.entries[0], {
    name: "'Chou' Kowai Hanashi DS - Ao no Shou (Japan)", romName: "'Chou' Kowai Hanashi DS - Ao no Shou (Japan).nds",
    size: 134217728, crc32: '6131f00f', md5: '08ba3cbebe3fa36f5554e6a02c5d8e97',
    sha1: 'd31627ec4d6689a5b024c53eafae8ef4543a1063', serial: 'BKAJ', gameIndex: 0,
  });
  // A DAT that does not read, in romtrim's words.
  assert.deepEqual(v.addDat(Buffer.from('<datafile><game name="x">')), { ok: false, error: 'line 1: the XML does not read: Start-end tags mismatch' });
  assert.deepEqual(v.addDat(Buffer.from('clrmamepro ( name "x" )\n')), { ok: false, error: 'no usable entry in this DAT' });
});

test('each image matches in the module as romtrim --verify --json matches it', async () => {
  const { hashImage, matchImage } = await import('../src/verify.js');
  const crc32 = (b) => execFileSync('python3', ['-c', 'import sys,zlib;print("%08x"%zlib.crc32(sys.stdin.buffer.read()))'], { input: b }).toString().trim();
  const hex = (a, b) => crypto.createHash(a).update(b).digest('hex');
  const ff = image({ size: 2 * MiB, used: MiB, tail: [[0xFF, 4 * MiB]] });
  const zero = image({ size: 4 * MiB, used: MiB, capacity: 0x05, title: 'ZERO', tail: [[0x00, 4 * MiB]] });
  const noSerial = image({ size: MiB, used: 0x40000, capacity: 0x03, title: 'NOSERIAL', tail: [[0xFF, MiB]] });
  noSerial.write('VNOS', 0x0C, 'latin1');
  const damaged = Buffer.from(ff);
  damaged[0x3000] ^= 1;
  const dat = ['clrmamepro ( name "Match" )'];
  const game = (name, b, serial) => dat.push(`game ( name "${name}" ${serial ? `serial "${serial}"` : ''} rom ( name "${name}.nds" size ${b.length} crc ${crc32(b)} md5 ${hex('md5', b)} sha1 ${hex('sha1', b)} ${serial ? `serial "${serial}"` : ''} ) )`);
  game('FF Game', ff, 'NTR-VWEB-USA');
  game('Zero Game', zero, 'VXXX, VWEB');
  game('No Serial', noSerial, '');
  game('Missing', image({ size: MiB, used: 0x1000, title: 'GONE', tail: [[0xFF, MiB]] }), 'VGON');
  const datFile = path.join(dir, 'match.dat');
  fs.writeFileSync(datFile, dat.join('\n') + '\n');
  const cases = [
    ['ff_trim.nds', ff.subarray(0, MiB + 0x200)],
    ['ff.nds', ff],
    ['zero_trim.nds', zero.subarray(0, MiB + 0x10)],
    ['noserial_trim.nds', noSerial.subarray(0, 0x40000 + 0x200)],
    ['damaged.nds', damaged],
    ['unknown.nds', image({ size: MiB, used: 0x1000, title: 'UNK', tail: [[0x00, MiB]] }).fill(0x41, 0x0C, 0x10)],
  ];
  const files = cases.map(([name, b]) => { const f = path.join(dir, name); fs.writeFileSync(f, b); return f; });
  let out = '';
  try {
    out = execFileSync(romtrim, ['--verify', '--dat', datFile, '--json', ...files], { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  } catch (e) {
    out = e.stdout.toString();  // unknown images make the run fail
  }
  const records = out.trim().split('\n').map((l) => JSON.parse(l));
  const v = await freshVamu();
  const read = v.addDat(fs.readFileSync(datFile));
  for (const [i, file] of files.entries()) {
    const native = records.find((r) => r.input === file);
    const blob = new Blob([fs.readFileSync(file)]);
    const info = await inspectImage(v, blob);
    const got = await matchImage(v, await hashImage(blob), info.gameCode, info.cartridgeSize, (n) => read.entries[n]);
    assert.equal(got.name ?? null, native.match?.name ?? null, cases[i][0]);
  }
  const totals = records.find((r) => r.totals).totals.dats[0];
  assert.deepEqual([totals.entries, totals.found], [4, 3]);
});
