#!/usr/bin/env bash
# Benchmark of romtrim, each job beside the least that its work costs.
#
#   bench/run.sh [--build DIR] [--dir DIR] [--sizes "64 256 512"] [--runs 5]
#                [--parts "image cold collection verify48 tiny readonce slow card
#                          archive solid7z web"]
#                [--collection 300] [--jobs 4] [--tiny 10000] [--md FILE]
#                [--plot FILE]
#
# Takes romtrim and its helpers (gen_image, timeit, limits, report) from a
# build made with the bench preset (--build, default build/bench under the
# source folder; `make bench` builds it and runs this). Makes its own images
# in DIR (default BUILD/data; never a tmpfs) and writes every timing to
# DIR/results/raw.csv, which `report` turns into the medians, the ratios
# (each named by what it is measured against) and the verdicts.
#
# Parts:
#   image       images of each size (MiB), 300/512 of them used, 0xFF filler,
#               warm cache: dry run, in place, copy, replacing an output and
#               --verify, each beside its reference (--verify beside md5sum
#               and sha1sum of the restored image: MD5 is the slowest of its
#               three digests)
#   cold        the same on the largest size, with the page cache dropped
#               before every run of a job and of its reference (root only)
#   collection  N images of 8 to 64 MiB, 20 to 95% used: romtrim -i and
#               romtrim to copies over all of them, one at a time and with
#               -j (--jobs, default 4), against the same reads and cuts done
#               in one process (and the cuts flushed, as romtrim's are);
#               and --verify --dat (a DAT of them all) over their trimmed
#               copies with -j 1 and the default (a job per core), against
#               rhash of the restored images on every core at once; with the
#               cold part also all of it with the page cache dropped,
#               --verify then against the larger of that rhash and cat of
#               the copies
#   verify48    48 images of 8 to 32 MiB, trimmed: --verify -R over the
#               trimmed copies against rhash --crc32 --md5 --sha1 of the
#               restored images, `ls | xargs -P $(nproc) -n 1` (warm)
#   tiny        N images of 512 bytes: the per-file cost of opening and
#               reporting, in each mode (dry run, in place, copies, --verify)
#   readonce    --verify --dat over a folder of trimmed images, with the
#               bytes that it reads against the bytes in the folder
#   slow        a loop device throttled to 20 MB/s read, 10 MB/s write
#               (blkio on cgroup v1, io.max on cgroup v2; root only): in
#               place and copy against dd on the same device, as the
#               filler grows
#   card        the same throttled loop device holding FAT32 mounted through
#               FUSE (fusefat), as a card is: copy, in place and --verify
#               against dd of the same bytes there (root only)
#   archive     the one image member of a .7z (LZMA2, 16 MiB dictionary) and
#               of a .zip (deflate) trimmed to a file, against bsdtar
#               unpacking the whole member with only the kept bytes written,
#               and romtrim's peak memory against the dictionary + 16 MiB
#   solid7z     a solid .7z (LZMA2) of 16 images of 8 MiB: romtrim -n over it
#               against 7z t of it (both unpack every member once)
#   web         the page in Debian's chromium (web/bench/bench.mjs; needs
#               make web-build), a 512 MiB image (300 MiB used): a row's
#               read (header, banner, kept-length scan) in the page's worker
#               against the browser's read of the filler tail there, and the
#               page's verify of the trimmed image against reading it whole
#               plus hash-wasm's three digests of the restored image in
#               memory, romtrim -n and --verify beside them; then the page's
#               peak memory for a restore download and a 64 MiB deflated
#               zip member (results/web-memory.md)
#
# Before every timed run, `sync` (outside the timing) keeps a run from paying
# for the write-back of the one before. The script never fails on a missed
# target; it fails when a command fails or gives a wrong result.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

sizes="64 256 512"
runs=5
parts="image cold collection verify48 tiny readonce slow card archive solid7z web"
collection=300
jobs=4
tiny=10000
build="$repo/build/bench"
dir=""
md=""
plot=""

usage() { sed -n '2,67p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }

while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --parts) parts=$2; shift 2 ;;
    --collection) collection=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --tiny) tiny=$2; shift 2 ;;
    --md) md=$2; shift 2 ;;
    --plot) plot=$2; shift 2 ;;
    -h|--help) usage 0 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; usage 2 >&2 ;;
  esac
done
positive() { case $2 in ''|*[!0-9]*|0) echo "run.sh: $1 needs a positive number" >&2; exit 2 ;; esac; }
positive --runs "$runs"; positive --collection "$collection"; positive --tiny "$tiny"; positive --jobs "$jobs"
for s in $sizes; do positive --sizes "$s"; done
has() { case " $parts " in *" $1 "*) return 0 ;; esac; return 1; }

say() { printf '%s\n' "$*" >&2; }
die() { printf 'run.sh: %s\n' "$*" >&2; exit 1; }

build=$(cd "$build" 2>/dev/null && pwd) || { echo "run.sh: no build folder; run make bench" >&2; exit 2; }
romtrim="$build/bin/romtrim"
gen="$build/bench/gen_image"
timeit="$build/bench/timeit"
limits="$build/bench/limits"
report="$build/bench/report"
for t in "$romtrim" "$gen" "$timeit" "$limits" "$report"; do
  [ -x "$t" ] || { echo "run.sh: $t is not built; run make bench" >&2; exit 2; }
done
for t in jq dd sha1sum md5sum; do
  command -v "$t" >/dev/null || { echo "run.sh: $t missing (tools/install-deps.sh bench)" >&2; exit 2; }
done
if [ "$(id -u)" != 0 ]; then
  # Dropping the caches and throttling a device take root.
  for p in cold slow card; do
    if has "$p"; then say "run.sh: the $p part needs root; left out"; parts=${parts/$p/}; fi
  done
fi

[ -n "$dir" ] || dir="$build/data"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
case $(stat -f -c %T "$dir") in
  tmpfs|ramfs) echo "run.sh: $dir is in memory; give --dir on a real disk" >&2; exit 2 ;;
esac
results="$dir/results"
mkdir -p "$results"
raw="$results/raw.csv"
facts="$results/facts.csv"
echo "section,size_mib,param,command,run,seconds,maxrss_kib,status,read_bytes" >"$raw"
: >"$facts"
{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "core: $(git -C "$repo" log -1 --format='%h %s' -- core/ 2>/dev/null || echo unknown)"
  echo "runs: $runs; sizes (MiB): $sizes; parts: $parts; collection: $collection; jobs: $jobs; tiny: $tiny"
  echo "cpu: $(nproc) x $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
  echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "kernel: $(uname -sr)"
  echo "bench dir:"; df -hT "$dir"
} >"$results/machine.txt"

mib=$((1024 * 1024))
cold=0
settle() {
  sync
  if [ "$cold" = 1 ]; then echo 3 >/proc/sys/vm/drop_caches; fi
}

# timed SECTION SIZE PARAM COMMAND RUN [--out FILE] -- CMD...: runs CMD
# under timeit and appends its figures to the raw results.
timed() {
  local section=$1 size=$2 param=$3 command=$4 run=$5 line
  shift 5
  line=$("$timeit" "$@")
  set -- $line
  [ "$3" = 0 ] || die "$command ($section $size $param) exited with status $3"
  echo "$section,$size,$param,$command,$run,$1,$2,$3,$4" >>"$raw"
}

# The kept length that romtrim's dry run reports for one image.
kept_of() { "$romtrim" -n --json "$1" | jq -r 'select(.input) | .sizeAfter'; }

# dat_of NAME < JSON: a DAT named NAME of the images as restored, from
# `romtrim --verify --json` of their trimmed copies (each entry named by its
# file, less "_trim").
dat_of() {
  jq -r 'select(.input) | (.input | split("/") | last | sub("_trim"; "")) as $n |
    "<game name=\"\($n)\"><rom name=\"\($n)\" size=\"\(.sizeAfter)\" crc=\"\(.crc32)\" md5=\"\(.md5)\" sha1=\"\(.sha1)\"/></game>"' |
    { echo "<?xml version=\"1.0\"?><datafile><header><name>$1</name></header>"; cat; echo '</datafile>'; }
}

# --- One image: every job beside its reference ------------------------------

make_image() {  # make_image PATH SIZE_MIB
  local bytes=$(($2 * mib)) used=$(($2 * mib / 512 * 300 + 4321))
  local stamp="$bytes $used $(cksum <"$here/gen_image.cpp" | cut -d' ' -f1)"
  if [ ! -f "$1" ] || [ "$(cat "$1.stamp" 2>/dev/null)" != "$stamp" ]; then
    say "making $1..."
    "$gen" "$1" "$bytes" "$used" ff
    echo "$stamp" >"$1.stamp"
  fi
}

image_jobs() {  # image_jobs SECTION SIZE_MIB
  local section=$1 size=$2 img="$dir/img-$2.nds" work="$dir/work.nds" out="$dir/out.nds"
  local trimmed="$dir/trimmed.nds" list="$dir/list.txt" kept run
  make_image "$img" "$size"
  kept=$(kept_of "$img")
  [ -n "$kept" ] || die "no kept length for $img"
  # Every writer writes the same bytes; --verify gives the restored image's digest.
  "$romtrim" -q -f -o "$trimmed" "$img"
  head -c "$kept" "$img" | cmp -s - "$trimmed" || die "romtrim's copy of $img is not its first $kept bytes"
  [ "$("$romtrim" --verify --json "$trimmed" | jq -r 'select(.input) | .sha1')" = "$(sha1sum <"$img" | cut -d' ' -f1)" ] ||
    die "--verify of the trimmed $img disagrees with sha1sum of the image"
  echo "$img $kept $out" >"$list"
  say "$section: $size MiB, kept $kept bytes, $runs runs..."
  for run in $(seq 0 "$runs"); do
    settle; timed "$section" "$size" ff dryrun "$run" -- "$romtrim" -q -n "$img"
    settle; timed "$section" "$size" ff dd-tail "$run" -- dd if="$img" of=/dev/null bs=1M iflag=skip_bytes skip="$kept" status=none
    cp --reflink=never "$img" "$work"; settle
    timed "$section" "$size" ff inplace "$run" -- "$romtrim" -q -i "$work"
    cp --reflink=never "$img" "$work"; settle
    timed "$section" "$size" ff dd-tail+truncate "$run" -- sh -c 'dd if="$1" of=/dev/null bs=1M iflag=skip_bytes skip="$2" status=none && truncate -s "$2" "$1"' sh "$work" "$kept"
    cp --reflink=never "$img" "$work"; settle
    timed "$section" "$size" ff dd-tail+truncate+sync "$run" -- sh -c 'dd if="$1" of=/dev/null bs=1M iflag=skip_bytes skip="$2" status=none && truncate -s "$2" "$1" && sync -d "$1"' sh "$work" "$kept"
    rm -f "$out"; settle; timed "$section" "$size" ff copy "$run" -- "$romtrim" -q -o "$out" "$img"
    rm -f "$out"; settle; timed "$section" "$size" ff tail+kernel-copy "$run" -- "$limits" copy "$list"
    rm -f "$out"; settle; timed "$section" "$size" ff head "$run" --out "$out" -- head -c "$kept" "$img"
    settle; timed "$section" "$size" ff replace "$run" -- "$romtrim" -q -f -o "$out" "$img"
    settle; timed "$section" "$size" ff head+fdatasync+rename "$run" -- sh -c 'head -c "$2" "$1" >"$3.tmp" && sync -d "$3.tmp" && mv -f "$3.tmp" "$3"' sh "$img" "$kept" "$out"
    settle; timed "$section" "$size" ff verify "$run" -- "$romtrim" -q --verify "$trimmed"
    settle; timed "$section" "$size" ff sha1sum "$run" -- sha1sum "$img"
    settle; timed "$section" "$size" ff md5sum "$run" -- md5sum "$img"
  done
  cmp -s "$trimmed" "$out" || die "an output of $img differs"
  rm -f "$work" "$out" "$trimmed" "$list"
}

largest=0
for s in $sizes; do [ "$s" -gt "$largest" ] && largest=$s; done
if has image; then
  for s in $sizes; do image_jobs image "$s"; done
fi
# The largest image with the page cache dropped before every run.
cold_part() {
  cold=1; image_jobs cold "$largest"; cold=0
}
if has cold; then cold_part; fi

# --- A collection of images, and one of tiny images ---------------------------

# make_collection FOLDER COUNT: images of 8, 16, 32 or 64 MiB, 20 to 95% used.
make_collection() {
  local folder=$1 count=$2 stamp="$2 $(cksum <"$here/gen_image.cpp" | cut -d' ' -f1)" i size used
  if [ "$(cat "$folder.stamp" 2>/dev/null)" = "$stamp" ]; then return; fi
  say "making $count images in $folder..."
  rm -rf "$folder"; mkdir -p "$folder"
  RANDOM=1234
  for i in $(seq -w 1 "$count"); do
    size=$(((8 << (RANDOM % 4)) * mib))
    used=$((size / 100 * (20 + RANDOM % 76) + RANDOM))
    "$gen" "$folder/game-$i.nds" "$size" "$used" ff "$((10#$i + 1))"
  done
  echo "$stamp" >"$folder.stamp"
}

# kept_list FOLDER FROM TO: "IMAGE KEPT COPY" lines, the image in FOLDER
# renamed from FROM to TO, the copy named as romtrim names it.
kept_list() {
  "$romtrim" -n --json -R "$1" |
    jq -r --arg from "$2" --arg to "$3" \
      'select(.input) | "\($to + (.input | ltrimstr($from))) \(.sizeAfter) \($to + (.output | ltrimstr($from)))"'
}

# collection_runs SECTION: every collection job and its reference, $runs
# times after one untimed run; SECTION "collection-cold" drops the page cache
# before each of them.
collection_runs() {
  local section=$1 run
  for run in $(seq 0 "$runs"); do
    rm -rf "$work"; cp -r --reflink=never "$src" "$work"; settle
    timed "$section" 0 "$collection" inplace "$run" -- "$romtrim" -q -i -R "$work"
    rm -rf "$work"; cp -r --reflink=never "$src" "$work"; settle
    timed "$section" 0 "$collection" limits-cut "$run" -- "$limits" cut "$dir/cut.txt"
    rm -rf "$work"; cp -r --reflink=never "$src" "$work"; settle
    timed "$section" 0 "$collection" limits-cutsync "$run" -- "$limits" cutsync "$dir/cut.txt"
    rm -rf "$work"; cp -r --reflink=never "$src" "$work"; settle
    timed "$section" 0 "$collection" inplace-j "$run" -- "$romtrim" -q -j "$jobs" -i -R "$work"
    rm -f "$src"/*_trim.nds; settle
    timed "$section" 0 "$collection" copy "$run" -- "$romtrim" -q -R "$src"
    rm -f "$src"/*_trim.nds; settle
    timed "$section" 0 "$collection" limits-copy "$run" -- "$limits" copy "$dir/copy.txt"
    rm -f "$src"/*_trim.nds; settle
    timed "$section" 0 "$collection" copy-j "$run" -- "$romtrim" -q -j "$jobs" -R "$src"
  done
  rm -rf "$work"
}

# verify_runs SECTION: --verify --dat over the trimmed copies with -j 1 and with
# the default (a job per core), against the three digests of the restored
# images on every core at once (warm) and against cat of the trimmed copies
# (cold, where the disk may bound it).
verify_runs() {
  local section=$1 run
  for run in $(seq 0 "$runs"); do
    settle; timed "$section" 0 "$collection" verify-j1 "$run" -- "$romtrim" -q -j 1 --verify --dat "$dat" -R "$trimmed"
    settle; timed "$section" 0 "$collection" verify "$run" -- "$romtrim" -q --verify --dat "$dat" -R "$trimmed"
    if [ "$cold" = 1 ]; then
      settle; timed "$section" 0 "$collection" cat-trimmed "$run" -- sh -c 'find "$1" -name "*.nds" -exec cat {} + >/dev/null' sh "$trimmed"
    else
      settle; timed "$section" 0 "$collection" rhash-all-cores "$run" -- sh -c 'find "$1" -name "*.nds" -print0 | xargs -0 -n 1 -P "$(nproc)" rhash --crc32 --md5 --sha1 >/dev/null' sh "$restored"
    fi
  done
}

if has collection; then
  src="$dir/collection"
  work="$dir/collection-work"
  trimmed="$dir/collection-trimmed" restored="$dir/collection-restored"
  make_collection "$src" "$collection"
  # What a run that was stopped may have left.
  rm -rf "$work" "$trimmed" "$restored" "$src"/*_trim.nds
  echo "collection_images,$collection" >>"$facts"
  kept_list "$src" "$src" "$work" >"$dir/cut.txt"
  kept_list "$src" "$src" "$src" >"$dir/copy.txt"
  say "collection: $collection images, $(du -sh "$src" | cut -f1), $runs runs, warm..."
  collection_runs collection
  if has cold; then
    say "collection: the same with the page cache dropped..."
    cold=1; collection_runs collection-cold; cold=0
  fi
  # The trimmed copies, and the images that they restore to.
  rm -rf "$trimmed" "$restored"; mkdir -p "$trimmed" "$restored"
  rm -f "$src"/*_trim.nds; "$romtrim" -q -R "$src"
  mv "$src"/*_trim.nds "$trimmed"/
  "$romtrim" -q -r -R "$trimmed"
  find "$trimmed" -name '*.nds' ! -name '*_trim.nds' -exec mv -t "$restored" {} +
  # --verify's digests of the copies against sha1sum of the restored
  # images, and a DAT of them all from the same digests.
  dat="$dir/collection.xml"
  "$romtrim" --verify --json -R "$trimmed" >"$dir/verified.json"
  [ "$(jq -r 'select(.input) | .sha1' "$dir/verified.json" | sort | md5sum)" = \
    "$(find "$restored" -name '*.nds' -print0 | xargs -0 -n 1 sha1sum | cut -d' ' -f1 | sort | md5sum)" ] ||
    die "--verify of the trimmed collection disagrees with sha1sum of the restored images"
  dat_of collection <"$dir/verified.json" >"$dat"
  rm -f "$dir/verified.json"
  [ "$("$romtrim" --verify --dat "$dat" -R "$trimmed" 2>/dev/null | tail -1)" = "'$dat': $collection of $collection entries found, 0 missing" ] ||
    die "--verify --dat of the trimmed collection does not find every image"
  say "collection: --verify of the trimmed copies, warm..."
  verify_runs collection
  if has cold; then
    say "collection: --verify with the page cache dropped..."
    cold=1; verify_runs collection-cold; cold=0
  fi
  rm -rf "$work" "$trimmed" "$restored" "$src"/*_trim.nds "$dir/cut.txt" "$dir/copy.txt" "$dat"
fi

# verify48_part: 48 images of 8, 16 or 32 MiB, 20 to 95% used, trimmed;
# --verify -R of the trimmed copies against the three digests of the images
# they restore to, one rhash per image on every core.
verify48_part() {
  local src="$dir/v48" trimmed="$dir/v48-trimmed" restored="$dir/v48-restored" i size used run
  command -v rhash >/dev/null || { say "verify48: no rhash (tools/install-deps.sh bench); part left out"; return; }
  rm -rf "$src" "$trimmed" "$restored"; mkdir -p "$src" "$trimmed" "$restored"
  RANDOM=4321
  for i in $(seq -w 1 48); do
    size=$(((8 << (RANDOM % 3)) * mib))
    used=$((size / 100 * (20 + RANDOM % 76) + RANDOM))
    "$gen" "$src/game-$i.nds" "$size" "$used" ff "$((10#$i + 1))"
  done
  "$romtrim" -q -R "$src"
  mv "$src"/*_trim.nds "$trimmed"/
  cp "$trimmed"/*.nds "$restored"/
  "$romtrim" -q -r -R "$restored"
  rm -f "$restored"/*_trim.nds
  for i in "$src"/*.nds; do
    cmp -s "$i" "$restored/${i##*/}" || die "verify48: ${i##*/} does not restore to the image it was trimmed from"
  done
  rm -rf "$src"
  echo "verify48_images,48" >>"$facts"
  say "verify48: --verify -R over 48 trimmed images ($(du -sh "$trimmed" | cut -f1)), $runs runs..."
  for run in $(seq 0 "$runs"); do
    settle; timed verify48 0 48 verify "$run" -- "$romtrim" -q --verify -R "$trimmed"
    settle; timed verify48 0 48 rhash-xargs "$run" -- sh -c 'cd "$1" && ls | xargs -P "$(nproc)" -n 1 rhash --crc32 --md5 --sha1 >/dev/null' sh "$restored"
  done
  rm -rf "$trimmed" "$restored"
}
if has verify48; then verify48_part; fi

# tiny_part: N images of 512 bytes, each mode over the whole folder.
tiny_part() {
  local t="$dir/tiny" i run
  rm -rf "$t"; mkdir -p "$t"
  "$gen" "$dir/tiny-src.nds" 4096 0 ff
  for i in $(seq -w 1 "$tiny"); do head -c 512 "$dir/tiny-src.nds" >"$t/tiny-$i.nds"; done
  rm -f "$dir/tiny-src.nds"
  echo "tiny_images,$tiny" >>"$facts"
  say "tiny: $tiny images of 512 bytes, $runs runs..."
  for run in $(seq 0 "$runs"); do
    settle; timed tiny 0 "$tiny" dryrun "$run" -- "$romtrim" -q -n -R "$t"
    settle; timed tiny 0 "$tiny" inplace "$run" -- "$romtrim" -q -i -R "$t"
    rm -f "$t"/*_trim.nds; settle
    timed tiny 0 "$tiny" copy "$run" -- "$romtrim" -q -R "$t"
    rm -f "$t"/*_trim.nds; settle
    timed tiny 0 "$tiny" verify "$run" -- "$romtrim" -q --verify -R "$t"
  done
  rm -rf "$t"
}
if has tiny; then tiny_part; fi

# --- --verify --dat over a folder reads each image once -----------------------

if has readonce; then
  f="$dir/readonce"
  rm -rf "$f"; mkdir -p "$f"
  for i in 1 2 3 4 5 6 7 8; do
    "$gen" "$dir/full.nds" $(((8 << (i % 3)) * mib)) $((i * 1300000)) ff "$i"
    "$romtrim" -q -o "$f/game-$i.nds" "$dir/full.nds"
  done
  rm -f "$dir/full.nds"
  # A DAT of the images as restored, from --verify's own digests.
  "$romtrim" --verify --json -R "$f" | dat_of bench >"$dir/bench.xml"
  echo "readonce_bytes,$(cat "$f"/*.nds | wc -c)" >>"$facts"
  say "readonce: --verify --dat over $(ls "$f" | wc -l) trimmed images..."
  for run in $(seq 0 "$runs"); do
    settle; timed readonce 0 8 verify-dat "$run" -- "$romtrim" -q --verify --dat "$dir/bench.xml" -R "$f"
  done
  rm -rf "$f" "$dir/bench.xml"
fi

# --- A slow device ---------------------------------------------------------

# A loop device over a file of 1 GiB in DIR, throttled to the read and write
# speeds of an SD card (20 MB/s, 10 MB/s), for this shell and its children:
#   loop_open NAME   sets loop, dev and how (empty when there is no way to
#                    throttle here: the device is gone again then)
#   loop_close NAME  lifts the throttle and removes the device
rbps=20000000
wbps=10000000
group=""
loop_open() {
  local backing="$dir/$1.img"
  rm -f "$backing"; truncate -s 1G "$backing"
  loop=$(losetup --find --show --direct-io=on "$backing")
  dev=$(lsblk -dno MAJ:MIN "$loop" | tr -d ' ')
  how=""
  if [ -w /sys/fs/cgroup/blkio/blkio.throttle.read_bps_device ]; then
    # cgroup v1: a rule at the root holds for every process and for the
    # kernel's write-back alike.
    how="cgroup v1 blkio.throttle at the root"
    echo "$dev $rbps" >/sys/fs/cgroup/blkio/blkio.throttle.read_bps_device
    echo "$dev $wbps" >/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
  elif [ -f /sys/fs/cgroup/cgroup.controllers ] && grep -qw io /sys/fs/cgroup/cgroup.controllers; then
    how="cgroup v2 io.max"
    group=/sys/fs/cgroup/romtrim-bench
    echo +io >/sys/fs/cgroup/cgroup.subtree_control 2>/dev/null || true
    mkdir -p "$group"
    echo "$dev rbps=$rbps wbps=$wbps" >"$group/io.max"
    echo $$ >"$group/cgroup.procs"
  else
    losetup -d "$loop"; rm -f "$backing"
  fi
}
loop_close() {
  if [ -n "$group" ]; then echo $$ >/sys/fs/cgroup/cgroup.procs; echo "$dev rbps=max wbps=max" >"$group/io.max" 2>/dev/null || true; rmdir "$group" 2>/dev/null || true; group=""
  else echo "$dev 0" >/sys/fs/cgroup/blkio/blkio.throttle.read_bps_device; echo "$dev 0" >/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device; fi
  losetup -d "$loop"
  rm -f "$dir/$1.img"
}

slow_part() {
  local mnt="$dir/slow-mnt"
  loop_open slow
  if [ -z "$how" ]; then say "slow: no cgroup io throttling here; part left out"; return; fi
  mkfs.ext4 -q -F "$loop"
  mkdir -p "$mnt"; mount "$loop" "$mnt"
  echo "slow_throttle,$how" >>"$results/machine.txt"
  local size=32 filler img out="$mnt/out.nds" kept run
  for filler in 4 8 16 24; do
    img="$mnt/img.nds"
    "$gen" "$img" $((size * mib)) $(((size - filler) * mib)) ff
    kept=$(kept_of "$img")
    say "slow: $size MiB image, $filler MiB filler, $runs runs..."
    cold=1
    for run in $(seq 0 "$runs"); do
      cp --reflink=never "$img" "$mnt/work.nds"; settle
      timed slow "$size" "filler-$filler" inplace "$run" -- "$romtrim" -q -i "$mnt/work.nds"
      cp --reflink=never "$img" "$mnt/work.nds"; settle
      timed slow "$size" "filler-$filler" dd-tail+truncate "$run" -- sh -c 'dd if="$1" of=/dev/null bs=1M iflag=skip_bytes skip="$2" status=none && truncate -s "$2" "$1"' sh "$mnt/work.nds" "$kept"
      rm -f "$out"; settle
      timed slow "$size" "filler-$filler" copy "$run" -- "$romtrim" -q -o "$out" "$img"
      rm -f "$out"; settle
      timed slow "$size" "filler-$filler" dd-tail+dd-kept "$run" -- sh -c 'dd if="$1" of=/dev/null bs=1M iflag=skip_bytes skip="$2" status=none && dd if="$1" of="$3" bs=1M iflag=count_bytes count="$2" status=none' sh "$img" "$kept" "$out"
    done
    cold=0
    rm -f "$img" "$out" "$mnt/work.nds"
  done
  sync
  umount "$mnt"; rmdir "$mnt"
  loop_close slow
}
if has slow; then slow_part; fi

# card_part: the throttled device holding FAT32 through FUSE (fusefat), as a
# card reader shows a card; a 32 MiB image with 16 MiB of filler on it, the
# cache dropped before every run.
card_part() {
  local mnt="$dir/card-mnt" size=32 filler=16 img out work kept run
  command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null ||
    { say "card: no fusefat or mkfs.vfat (tools/install-deps.sh bench); part left out"; return; }
  loop_open card
  if [ -z "$how" ]; then say "card: no cgroup io throttling here; part left out"; return; fi
  mkfs.vfat -F 32 "$loop" >/dev/null
  mkdir -p "$mnt"; fusefat -o rw+ "$loop" "$mnt"
  echo "card,FAT32 through fusefat on a loop device, $how" >>"$results/machine.txt"
  img="$mnt/img.nds"; out="$mnt/out.nds"; work="$mnt/work.nds"
  "$gen" "$dir/card-src.nds" $((size * mib)) $(((size - filler) * mib)) ff
  cp "$dir/card-src.nds" "$img"; rm -f "$dir/card-src.nds"
  kept=$(kept_of "$img")
  "$romtrim" -q -f -o "$mnt/trimmed.nds" "$img"
  say "card: $size MiB image, $filler MiB filler on FAT32 (fusefat), $runs runs..."
  cold=1
  for run in $(seq 0 "$runs"); do
    rm -f "$out"; settle
    timed card "$size" fat32 copy "$run" -- "$romtrim" -q -o "$out" "$img"
    rm -f "$out"; settle
    timed card "$size" fat32 dd-tail+dd-kept "$run" -- sh -c 'dd if="$1" of=/dev/null bs=1M iflag=skip_bytes skip="$2" status=none && dd if="$1" of="$3" bs=1M iflag=count_bytes count="$2" status=none' sh "$img" "$kept" "$out"
    # fusefat fails reads of a file that cp rewrote in place (EPERM): a new file each run.
    rm -f "$work"; cp "$img" "$work"; settle
    timed card "$size" fat32 inplace "$run" -- "$romtrim" -q -i "$work"
    rm -f "$work"; cp "$img" "$work"; settle
    timed card "$size" fat32 dd-tail+truncate "$run" -- sh -c 'dd if="$1" of=/dev/null bs=1M iflag=skip_bytes skip="$2" status=none && truncate -s "$2" "$1" && sync "$1"' sh "$work" "$kept"
    settle; timed card "$size" fat32 verify "$run" -- "$romtrim" -q --verify "$mnt/trimmed.nds"
    settle; timed card "$size" fat32 dd-trimmed "$run" -- dd if="$mnt/trimmed.nds" of=/dev/null bs=1M status=none
  done
  cold=0
  rm -f "$img" "$out" "$work" "$mnt/trimmed.nds"
  sync
  fusermount -u "$mnt" 2>/dev/null || umount "$mnt"; rmdir "$mnt"
  loop_close card
}
if has card; then card_part; fi

# archive_part: a 64 MiB image, 40 MiB of it used, as the one member of a .7z
# and of a .zip. A trim must unpack the whole member to know its padding, so
# the least it costs is the whole member unpacked and the kept bytes written.
archive_part() {
  local a="$dir/archive" size=64 kept run kind archive
  command -v 7z >/dev/null && command -v zip >/dev/null && command -v bsdtar >/dev/null ||
    { say "archive: no 7z, zip or bsdtar (tools/install-deps.sh bench); part left out"; return; }
  rm -rf "$a"; mkdir -p "$a"
  "$gen" "$a/Game.nds" $((size * mib)) $((40 * mib)) ff
  kept=$(kept_of "$a/Game.nds")
  (cd "$a" && 7z a -bd -m0=lzma2 -md=16m Game.7z Game.nds >/dev/null && zip -q -6 Game.zip Game.nds)
  echo "archive_dictionary_mib,16" >>"$facts"
  for kind in 7z zip; do
    archive="$a/Game.$kind"
    "$romtrim" -q -f -o "$a/out.nds" "$archive"
    head -c "$kept" "$a/Game.nds" | cmp -s - "$a/out.nds" || die "romtrim's trim of $archive is not the image's first $kept bytes"
    say "archive: $size MiB image in a .$kind, $runs runs..."
    for run in $(seq 0 "$runs"); do
      rm -f "$a/out.nds"; settle
      timed archive "$size" "$kind" copy "$run" -- "$romtrim" -q -o "$a/out.nds" "$archive"
      rm -f "$a/out.nds"; settle
      timed archive "$size" "$kind" bsdtar-head "$run" -- sh -c 'bsdtar -xOf "$1" Game.nds | { head -c "$2" >"$3"; cat >/dev/null; }' sh "$archive" "$kept" "$a/out.nds"
    done
  done
  rm -rf "$a"
}
if has archive; then archive_part; fi

# solid7z_part: 16 images of 8 MiB, 30 to 90% used, in one solid .7z. A dry
# run unpacks each member once, in the archive's order, as 7z t does.
solid7z_part() {
  local a="$dir/solid7z" i run
  command -v 7z >/dev/null || { say "solid7z: no 7z (tools/install-deps.sh bench); part left out"; return; }
  rm -rf "$a"; mkdir -p "$a/in"
  for i in $(seq -w 1 16); do
    "$gen" "$a/in/game-$i.nds" $((8 * mib)) $((8 * mib / 100 * (30 + 10#$i * 15 % 61))) ff "$((10#$i + 100))"
  done
  (cd "$a/in" && 7z a -bd -ms=on -m0=lzma2 -md=16m ../set.7z ./*.nds >/dev/null)
  rm -rf "$a/in"
  [ "$("$romtrim" -n --json "$a/set.7z" | jq -s '[.[] | select(.input)] | length')" = 16 ] ||
    die "solid7z: the dry run does not see the archive's 16 images"
  say "solid7z: -n over a solid .7z of 16 images of 8 MiB, $runs runs..."
  for run in $(seq 0 "$runs"); do
    settle; timed solid7z 8 16 dryrun "$run" -- "$romtrim" -q -n "$a/set.7z"
    settle; timed solid7z 8 16 7z-t "$run" -- 7z t -bd "$a/set.7z"
  done
  rm -rf "$a"
}
if has solid7z; then solid7z_part; fi

# --- The page in the browser ----------------------------------------------------

# web_part: the 512 MiB image and its trimmed copy in the page (see the
# parts above); the timings go to raw.csv as section "web".
web_part() {
  local w="$dir/web" img="$dir/img-512.nds" trimmed kept sha1 run game
  if [ ! -f "$repo/build/web/vamu.wasm" ] || [ ! -d "$repo/web/node_modules/playwright-core" ] || ! command -v node >/dev/null; then
    say "web: no build/web or web/node_modules (make web-build); part left out"; return
  fi
  [ -x /usr/bin/chromium ] || [ -n "${VAMU_CHROMIUM:-}" ] || { say "web: no chromium (tools/install-deps.sh web); part left out"; return; }
  make_image "$img" 512
  kept=$(kept_of "$img")
  rm -rf "$w"; mkdir -p "$w"
  trimmed="$w/img-512_trim.nds"
  "$romtrim" -q -o "$trimmed" "$img"
  "$romtrim" --verify --json "$trimmed" >"$w/verified.json"
  sha1=$(jq -r 'select(.input) | .sha1' "$w/verified.json")
  [ "$sha1" = "$(sha1sum <"$img" | cut -d' ' -f1)" ] || die "web: --verify of the trimmed image disagrees with sha1sum of the image"
  dat_of web <"$w/verified.json" >"$w/web.xml"
  say "web: the page in chromium, 512 MiB image, kept $kept bytes, $runs runs..."
  for run in $(seq 0 "$runs"); do
    settle; timed web 512 ff romtrim-dryrun "$run" -- "$romtrim" -q -n "$img"
    settle; timed web 512 ff romtrim-verify "$run" -- "$romtrim" -q --verify "$trimmed"
  done
  sync
  node "$repo/web/bench/bench.mjs" speed --image "$img" --kept "$kept" --trimmed "$trimmed" --dat "$w/web.xml" \
    --sha1 "$sha1" --runs "$runs" --raw "$raw" --size 512
  # A 64 MiB image (300/512 used) as the deflated member of a .zip.
  game="$w/game-64.nds"
  "$gen" "$game" $((64 * mib)) $((64 * mib / 512 * 300 + 4321)) ff
  (cd "$w" && zip -q -j game-64.zip game-64.nds)
  say "web: the page's peak memory..."
  node "$repo/web/bench/bench.mjs" memory --trimmed "$trimmed" --zip "$w/game-64.zip" --member game-64.nds \
    --md "$results/web-memory.md" >&2
  rm -rf "$w"
}
if has web; then web_part; fi

# --- Summary and plot ---------------------------------------------------------

echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$results/machine.txt"
"$report" "$raw" "$facts" --md "$results/table.md" --plot "$results/plot.dat" --plot-slow "$results/slow.dat" |
  tee "$results/table.txt"
[ -z "$md" ] || cp "$results/table.md" "$md"
# plot.sh draws the image jobs by size and, where measured, the slow device
# by the filler's size.
if [ "$(wc -l <"$results/plot.dat")" -le 1 ]; then
  :  # no image part, nothing to plot
elif command -v gnuplot >/dev/null 2>&1; then
  "$here/plot.sh" "$results" "$runs"
  [ -z "$plot" ] || cp "$results/bench.png" "$plot"
  say "plot: $results/bench.png${plot:+ and $plot}"
else
  say "run.sh: no gnuplot (tools/install-deps.sh bench); no plot"
fi
say "figures: $results (raw.csv, facts.csv, table.txt, table.md, machine.txt; web-memory.md after the web part)"
