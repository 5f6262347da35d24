// Makes build/web/vamu-rom-trimmer.html: the page in one file, its style,
// scripts and the wasm inlined (the worker started from a blob: URL), with a
// Content-Security-Policy that lets it load nothing from anywhere, so that
// it works when opened from file://.
//
//   node web/tools/single-file.mjs build/web
import fs from 'node:fs';
import path from 'node:path';

const out = process.argv[2];
const read = (name) => fs.readFileSync(path.join(out, name));
// Inline text may hold no closing tag of its element.
const safe = (text, tag) => text.replace(new RegExp(`</${tag}`, 'gi'), `<\\/${tag}`);

const csp = [
  "default-src 'none'",
  "script-src 'unsafe-inline' 'wasm-unsafe-eval'",
  'worker-src blob:',
  "style-src 'unsafe-inline'",
  'img-src data: blob:',
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

const inline = {
  wasm: read('vamu.wasm').toString('base64'),
  worker: read('worker.js').toString(),
};
let html = read('index.html').toString();
const replaceOnce = (from, to) => {
  if (!html.includes(from)) throw new Error(`single-file: ${from} not found in index.html`);
  html = html.replace(from, () => to);
};
replaceOnce(html.match(/<meta http-equiv="Content-Security-Policy" content="[^"]*">/)[0],
  `<meta http-equiv="Content-Security-Policy" content="${csp}">`);
replaceOnce('<link rel="stylesheet" href="style.css">', `<style>\n${safe(read('style.css').toString(), 'style')}</style>`);
replaceOnce('<script src="app.js"></script>',
  `<script>globalThis.VAMU_INLINE = ${JSON.stringify(inline).replace(/</g, '\\u003c')};</script>\n` +
  `<script>\n${safe(read('app.js').toString(), 'script')}</script>`);
fs.writeFileSync(path.join(out, 'vamu-rom-trimmer.html'), html);
