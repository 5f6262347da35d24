// The core in WebAssembly (build/web/vamu.wasm, from web/wasm/exports.cpp):
// its header readers, the kept-length rule and scanner, the output names and
// the banner, over byte buffers copied into its memory. Works in a page, a
// worker and Node alike.

const decoder = new TextDecoder();
const encoder = new TextEncoder();

// The few system calls libc may make: there is no file layer, and nothing
// here prints, so each is answered "not supported" (ENOSYS).
const ENOSYS = 52;
const wasi = {
  fd_close: () => ENOSYS,
  fd_seek: () => ENOSYS,
  fd_write: () => ENOSYS,
  proc_exit: (code) => { throw new Error(`vamu.wasm exited with ${code}`); },
};

export async function loadVamu(bytes) {
  const { instance } = await WebAssembly.instantiate(bytes, { wasi_snapshot_preview1: wasi });
  return new Vamu(instance.exports);
}

export class Vamu {
  constructor(exports) {
    this.x = exports;
    exports._initialize();
  }

  memory() { return new Uint8Array(this.x.memory.buffer); }

  // Runs `fn` with `bytes` copied into the module's memory at a pointer.
  withBytes(bytes, fn) {
    const ptr = this.x.vamu_alloc(bytes.length);
    try {
      this.memory().set(bytes, ptr);
      return fn(ptr, bytes.length);
    } finally {
      this.x.vamu_free(ptr);
    }
  }

  cString(ptr) {
    const mem = this.memory();
    let end = ptr;
    while (mem[end] !== 0) end++;
    return decoder.decode(mem.subarray(ptr, end));
  }

  json(ptr) { return JSON.parse(this.cString(ptr)); }

  version() { return this.cString(this.x.vamu_version()); }

  // The header's fields for an image of `fileSize` bytes (see exports.cpp).
  header(header, fileSize) {
    return this.withBytes(header, (p, n) => this.json(this.x.vamu_header(p, n, fileSize)));
  }

  state(header, fileSize, kept) {
    return this.withBytes(header, (p, n) => this.cString(this.x.vamu_state(p, n, fileSize, kept)));
  }

  // The banner from its bytes; `icon` is its 32x32 RGBA (null when none was read).
  banner(bytes) {
    const rgba = this.x.vamu_alloc(4096);
    try {
      const banner = this.withBytes(bytes, (p, n) => this.json(this.x.vamu_banner(p, n, rgba)));
      banner.icon = banner.state === 'ok' ? this.memory().slice(rgba, rgba + 4096) : null;
      return banner;
    } finally {
      this.x.vamu_free(rgba);
    }
  }

  trimmedLength(image, usedRomSize) {
    return this.withBytes(image, (p, n) => this.x.vamu_trimmed_length(p, n, usedRomSize >>> 0));
  }

  keptLength(base, fileSize, runStart) { return this.x.vamu_kept_length(base, fileSize, runStart); }

  scanner() { return new Scanner(this); }

  trimmedName(name) { return this.name(this.x.vamu_trimmed_name, name); }
  restoredName(name) { return this.name(this.x.vamu_restored_name, name); }

  name(fn, name) {
    return this.withBytes(encoder.encode(name), (p, n) => this.json(fn(p, n)));
  }

  // ---- DATs (romtrim's readers, index and fixdat; see exports.cpp) ----

  // Reads a DAT from its bytes into the module's index: {ok, dat, name,
  // form, first, entries, warnings}, or {ok: false, error}.
  addDat(bytes) { return this.withBytes(bytes, (p, n) => this.json(this.x.vamu_dat_add(p, n))); }

  // The entry sizes to try for an image of `minSize` bytes and game code `code`.
  datSizes(code, minSize) { return this.name((p, n) => this.x.vamu_dat_sizes(p, n, minSize), code); }

  // The numbers of the entries of this size and CRC-32 (a number) the image can be.
  datFind(code, size, crc32) { return this.name((p, n) => this.x.vamu_dat_find(p, n, size, crc32 >>> 0), code); }

  // The numbers of the entries that list `code`.
  datWithCode(code) { return this.name((p, n) => this.x.vamu_dat_with_code(p, n), code); }

  // The fixdat of DAT `dat`'s entries numbered `missing`, dated `date`: its
  // XML, or null.
  fixdat(dat, missing, date) {
    const list = new Uint8Array(new Uint32Array(missing).buffer);
    return this.withBytes(list, (lp) => this.withBytes(encoder.encode(date), (dp, dn) => {
      const ptr = this.x.vamu_fixdat(dat, lp, missing.length, dp, dn);
      const text = this.cString(ptr);
      return text === 'null' ? null : text;
    }));
  }
}

// The core's forward scanner: fed a block at a time, it follows the run of
// filler that ends what it has seen.
// A long buffer goes in a piece at a time, so that the module's memory
// never has to hold it whole.
const FEED_PIECE = 4 << 20;

class Scanner {
  constructor(vamu) {
    this.vamu = vamu;
    this.ptr = vamu.x.vamu_scanner_new();
  }
  feed(bytes) {
    for (let at = 0; at < bytes.length; at += FEED_PIECE) {
      const piece = bytes.subarray(at, Math.min(bytes.length, at + FEED_PIECE));
      this.vamu.withBytes(piece, (p, n) => this.vamu.x.vamu_scanner_feed(this.ptr, p, n));
    }
  }
  runStart() { return this.vamu.x.vamu_scanner_run_start(this.ptr); }
  size() { return this.vamu.x.vamu_scanner_size(this.ptr); }
  free() { this.vamu.x.vamu_scanner_free(this.ptr); this.ptr = 0; }
}
