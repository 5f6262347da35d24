// The page in Debian's Chromium (headless, driven by playwright-core), timed
// and weighed for bench/run.sh's web part.
//
//   node web/bench/bench.mjs speed --image IMG --kept N --trimmed TRIMMED
//        --dat DAT --sha1 HEX --runs N --raw RAW.csv [--size MIB]
//   node web/bench/bench.mjs memory --trimmed TRIMMED --zip ZIP --member NAME
//        [--md FILE]
//
// speed: a page of its own (web/bench/index.html) runs the page's reading
// code in a worker (web/bench/worker.js, bundled from web/src): the row of
// IMG (header, banner and the kept-length scan) against the browser's read
// of the same tail, file.slice(kept).arrayBuffer(); and the page's verify
// of TRIMMED (its digests as restored, matched in DAT) against hash-wasm's
// three digests of the restored image already in memory plus the read of
// TRIMMED whole. Run 0 warms up; every run's seconds go to RAW.csv as
// section "web".
//
// memory: the page itself (build/web) in a new browser for each case: the
// restore of TRIMMED offered as a download, and the .zip ZIP whose deflated
// member NAME is read into a row. For each, the peak resident memory
// (VmHWM) of the page's renderer and of the browser process, and the page's
// JS heap (CDP Performance.getMetrics), beside those of the page left idle.
//
// Files reach the page through a file input set by playwright, so the
// browser reads them from the disk as it reads a file a user picks.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, '../..');
const site = path.join(root, 'build/web');
const mode = process.argv[2];
const args = {};
for (let i = 3; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const fail = (why) => { console.error(`web bench: ${why}`); process.exit(1); };
if (!fs.existsSync(path.join(site, 'vamu.wasm'))) fail('no build/web; run make web-build');

// The benchmark's page: its worker bundled from web/src as the page's is.
const benchSite = fs.mkdtempSync(path.join(os.tmpdir(), 'vamu-webbench-'));
execFileSync(path.join(root, 'web/node_modules/.bin/esbuild'),
  [path.join(here, 'worker.js'), '--bundle', '--format=iife', '--target=es2022', `--outfile=${benchSite}/worker.js`, '--log-level=warning']);
fs.copyFileSync(path.join(here, 'index.html'), path.join(benchSite, 'index.html'));
fs.copyFileSync(path.join(site, 'vamu.wasm'), path.join(benchSite, 'vamu.wasm'));

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const server = http.createServer((req, res) => {
  const url = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const [base, rest] = url.startsWith('/bench/') ? [benchSite, url.slice(7)] : [site, url.slice(1)];
  const file = path.join(base, rest || 'index.html');
  if (!file.startsWith(base) || !fs.existsSync(file)) { res.writeHead(404).end(); return; }
  res.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
  res.end(fs.readFileSync(file));
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const origin = `http://127.0.0.1:${server.address().port}`;

const launch = () => chromium.launch({
  executablePath: process.env.VAMU_CHROMIUM ?? '/usr/bin/chromium',
  args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
});

try {
  if (mode === 'speed') await speed();
  else if (mode === 'memory') await memory();
  else fail(`unknown mode '${mode}' (speed or memory)`);
} finally {
  server.close();
  fs.rmSync(benchSite, { recursive: true, force: true });
}

async function speed() {
  for (const k of ['image', 'kept', 'trimmed', 'dat', 'sha1', 'runs', 'raw']) if (!args[k]) fail(`speed needs --${k}`);
  const size = args.size ?? String(Math.round(fs.statSync(args.image).size / (1 << 20)));
  const kept = Number(args.kept);
  const imageSize = fs.statSync(args.image).size;
  const browser = await launch();
  try {
    const page = await browser.newPage();
    page.on('pageerror', (e) => fail(`the page: ${e.message}`));
    await page.goto(`${origin}/bench/`);
    await page.setInputFiles('#files', [args.image, args.trimmed, args.dat]);
    const call = (message, file) => page.evaluate(([m, f]) => window.call(m, f), [message, file]);
    await call({ type: 'init' });
    await call({ type: 'dat' }, 2);
    const trimmedRow = await call({ type: 'row' }, 1);
    const rows = [];
    const record = (command, run, seconds) => rows.push(`web,${size},ff,${command},${run},${seconds.toFixed(6)},0,0,-1`);
    for (let run = 0; run <= Number(args.runs); run++) {
      const row = await call({ type: 'row' }, 0);
      if (row.kept !== kept) fail(`the page keeps ${row.kept} bytes of the image, romtrim ${kept}`);
      record('page-row', run, row.seconds);
      const tail = await call({ type: 'read', from: kept }, 0);
      if (tail.bytes !== imageSize - kept) fail(`the tail read gave ${tail.bytes} bytes`);
      record('tail-read', run, tail.seconds);
      const verify = await call({ type: 'verify', gameCode: trimmedRow.gameCode, cartridgeSize: trimmedRow.cartridgeSize }, 1);
      record('page-verify', run, verify.seconds);
      const whole = await call({ type: 'whole', keep: run === 0 }, 1);
      record('read-trimmed', run, whole.seconds);
      const digests = await call({ type: 'digests', size: trimmedRow.cartridgeSize, fill: 0xFF });
      if (digests.sha1 !== args.sha1) fail(`hash-wasm's SHA-1 of the restored image is ${digests.sha1}, not ${args.sha1}`);
      record('hash-wasm-digests', run, digests.seconds);
      console.error(`web: run ${run}: row ${row.seconds.toFixed(3)} s, tail read ${tail.seconds.toFixed(3)} s, ` +
        `verify ${verify.seconds.toFixed(3)} s, read ${whole.seconds.toFixed(3)} s + digests ${digests.seconds.toFixed(3)} s`);
    }
    fs.appendFileSync(args.raw, rows.map((r) => `${r}\n`).join(''));
  } finally {
    await browser.close();
  }
}

// The peak and current resident memory of each of the browser's processes
// of `type` ("renderer", "browser"), in MiB: the largest peak among them.
async function peaks(browser) {
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  await cdp.detach();
  const kib = (pid, field) => {
    try {
      const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
      return m ? Number(m[1]) : 0;
    } catch { return 0; }
  };
  const of = (type) => Math.max(0, ...processInfo.filter((p) => p.type === type).map((p) => kib(p.id, 'VmHWM'))) / 1024;
  return { renderer: of('renderer'), browser: of('browser') };
}

async function heapOf(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  await cdp.detach();
  return (metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0) / (1 << 20);
}

async function memory() {
  for (const k of ['trimmed', 'zip', 'member']) if (!args[k]) fail(`memory needs --${k}`);
  const cases = [
    ['the page, idle', async () => {}],
    [`restore of ${path.basename(args.trimmed)} (${mib(fs.statSync(args.trimmed).size)} MiB) as a download`, async (page) => {
      await page.setInputFiles('#files', args.trimmed);
      const name = path.basename(args.trimmed);
      const row = page.locator(`tbody tr[data-name="${name}"]`);
      await row.getByRole('button', { name: /^Restore/ }).waitFor();
      const [dl] = await Promise.all([page.waitForEvent('download'), row.getByRole('button', { name: /^Restore/ }).click()]);
      const file = await dl.path();
      const got = fs.statSync(file).size;
      await dl.delete();
      return `${mib(got)} MiB downloaded`;
    }],
    [`deflated member ${args.member} of ${path.basename(args.zip)} read into a row`, async (page) => {
      await page.setInputFiles('#files', args.zip);
      const row = page.locator(`tbody tr[data-name="${path.basename(args.member)}"]`);
      await row.getByRole('button', { name: /^Save/ }).waitFor({ timeout: 120_000 });
      await page.waitForFunction(() => !document.body.dataset.busy);
      return `kept ${await row.locator('td[data-label="Kept"]').innerText()} of ${await row.locator('td[data-label="Size"]').innerText()}`;
    }],
  ];
  const lines = ['| case | renderer peak (VmHWM) | browser process peak | page JS heap after | note |', '|---|---:|---:|---:|---|'];
  for (const [label, work] of cases) {
    const browser = await launch();
    try {
      const context = await browser.newContext({ acceptDownloads: true });
      const page = await context.newPage();
      page.on('pageerror', (e) => fail(`the page: ${e.message}`));
      await page.goto(`${origin}/`);
      await page.waitForSelector('body[data-ready="1"]');
      const note = await work(page);
      const p = await peaks(browser);
      const heap = await heapOf(page);
      const line = `| ${label} | ${p.renderer.toFixed(0)} MiB | ${p.browser.toFixed(0)} MiB | ${heap.toFixed(1)} MiB | ${note ?? ''} |`;
      console.log(line);
      lines.push(line);
    } finally {
      await browser.close();
    }
  }
  if (args.md) fs.writeFileSync(args.md, `${lines.join('\n')}\n`);
}

function mib(bytes) { return (bytes / (1 << 20)).toFixed(bytes % (1 << 20) ? 1 : 0); }

