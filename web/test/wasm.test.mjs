// The core in WebAssembly against the native core: romtrim --json -I reads
// the same images (a table of made cases and a randomized set, both fillers,
// mixed padding, short files), and the kept length, the header's fields
// and the state must agree; the names agree with romtrim's outputs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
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
