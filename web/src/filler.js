// Runs of filler as Blobs that hold next to nothing: one block of each
// filler value, made once, and every run a list of references to it (and a
// slice of it for the rest). A Blob built from such parts refers to the
// block again and again instead of copying it, so a restore or a member's
// long tail of filler costs one block of memory, whatever its length.
export const FILL_BLOCK = 4 << 20;

const blocks = new Map();  // value -> the Blob of FILL_BLOCK bytes of it

function blockOf(value) {
  let block = blocks.get(value);
  if (!block) {
    block = new Blob([new Uint8Array(FILL_BLOCK).fill(value)]);
    blocks.set(value, block);
  }
  return block;
}

// `count` bytes of `value`, as Blobs of at most FILL_BLOCK bytes each.
export function fillerParts(value, count) {
  const block = blockOf(value);
  const parts = [];
  for (let left = count; left > 0; left -= FILL_BLOCK) {
    parts.push(left >= FILL_BLOCK ? block : block.slice(0, left));
  }
  return parts;
}
