// The zip reader in Node (which has the browser's Blob and
// DecompressionStream), over archives made by the system's zip: each
// member's bytes as the archive holds them, and a deflated member of
// 512 MiB, mostly padding, opened while memory holds little more than its
// data.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { listZip } from '../src/zip.js';
import { image } from './images.mjs';

const MiB = 1 << 20;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vamu-zip-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

const zipOf = (name, files, stored = false) => {
  const zip = path.join(dir, name);
  execFileSync('zip', ['-q', '-j', ...(stored ? ['-0'] : []), zip, ...files]);
  return new Blob([fs.readFileSync(zip)]);
};

// Runs of filler long and short, of both values, at the end and inside.
const layouts = [
  ['ff-tail', { size: 4 * MiB, used: MiB, tail: [[0xFF, 4 * MiB]] }],
  ['zero-tail', { size: 4 * MiB, used: MiB, tail: [[0x00, 4 * MiB]] }],
  ['runs-inside', { size: 6 * MiB, used: 0x80000, tail: [[0xFF, 2 * MiB], [0x5A, 3], [0x00, MiB], [0x7E, 0x10], [0xFF, 0x30000], [0x00, 0x10], [0xFF, MiB]] }],
  ['short-last-run', { size: 2 * MiB, used: 2 * MiB - 0x20, tail: [[0xFF, 0x20]] }],
  ['two-fillers-last', { size: 4 * MiB, used: 0x80000, tail: [[0x00, 2 * MiB], [0xFF, 2 * MiB]] }],
  ['data-at-end', { size: 3 * MiB, used: 3 * MiB }],
  ['all-filler', { size: 2 * MiB, used: 0, tail: [[0xFF, 2 * MiB]] }],
];

test('every member opens as the bytes the archive holds, deflated or stored', async () => {
  const files = layouts.map(([name, spec]) => {
    const file = path.join(dir, `${name}.nds`);
    fs.writeFileSync(file, image(spec));
    return file;
  });
  for (const stored of [false, true]) {
    const members = await listZip(zipOf(stored ? 'stored.zip' : 'deflated.zip', files, stored));
    assert.equal(members.length, files.length);
    for (const m of members) {
      const want = fs.readFileSync(path.join(dir, m.name));
      const got = Buffer.from(await (await m.open()).arrayBuffer());
      assert.ok(got.equals(want), `${m.name} (${stored ? 'stored' : 'deflated'})`);
    }
  }
});

// The peak resident memory of this process, in bytes.
const peak = () => Number(fs.readFileSync('/proc/self/status', 'utf8').match(/^VmHWM:\s+(\d+) kB/m)[1]) * 1024;

test('a deflated member of 512 MiB, 1 MiB of data and padding, is held without its padding', async () => {
  const file = path.join(dir, 'Big.nds');
  const head = image({ size: MiB, used: MiB });
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, head);
  const pad = Buffer.alloc(16 * MiB, 0xFF);
  for (let at = MiB; at < 512 * MiB; at += pad.length) fs.writeSync(fd, pad, 0, Math.min(pad.length, 512 * MiB - at));
  fs.closeSync(fd);
  const zip = zipOf('big.zip', [file]);
  fs.rmSync(file);
  const [member] = await listZip(zip);
  const before = peak();
  const blob = await member.open();
  const grown = peak() - before;
  assert.equal(blob.size, 512 * MiB);
  // Unpacked whole, the member alone would raise the peak by 512 MiB.
  assert.ok(grown < 128 * MiB, `the peak grew by ${(grown / MiB).toFixed(0)} MiB`);
  const tail = new Uint8Array(await blob.slice(512 * MiB - 4 * MiB - 5).arrayBuffer());
  assert.ok(tail.every((b) => b === 0xFF), 'the padding reads back as 0xFF');
  assert.ok(Buffer.from(await blob.slice(0, MiB).arrayBuffer()).equals(head), 'the data reads back');
});
