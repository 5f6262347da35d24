#!/bin/bash
# A broken trimmer, to show that the boot tests catch one: it takes
# romtrim's arguments (-q, then -o OUT IN or -i IN) but keeps only the used
# area that the header names, less its last 512 bytes.
#   CUT_TOO_MUCH=used   keeps the whole used area and nothing behind it
set -eu
[ "${1:-}" = -q ] && shift
case "${1:-}" in
  -o) out=$2 in=$3 ;;
  -i) out=$2 in=$2 ;;
  *) echo "cut-too-much: usage: [-q] -o OUT IN | [-q] -i IN" >&2; exit 2 ;;
esac
used=$(od -An -tu4 -j128 -N4 "$in" | tr -d ' ')
keep=$used
[ "${CUT_TOO_MUCH:-}" = used ] || keep=$((used > 512 ? used - 512 : 0))
size=$(stat -c %s "$in")
[ "$keep" -lt "$size" ] || keep=$size
if [ "$out" = "$in" ]; then
  truncate -s "$keep" "$in"
else
  head -c "$keep" "$in" > "$out"
fi
