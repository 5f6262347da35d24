#!/usr/bin/env bash
# Benchmark of romtrim against head, cat and a read-it-all baseline.
#
#   bench/run.sh [--build DIR] [--sizes "16 64 256 512 1024"] [--runs 5]
#                [--layouts "..."] [--cold] [--dir DIR] [--keep] [--plot FILE]
#                [--md FILE]
#
# Takes romtrim and three small helpers from a build (--build, default
# build/bench: `make bench` builds it with the bench preset and runs this),
# makes its own test images in DIR (default $BENCH_DIR, else BUILD/data;
# never a tmpfs),
# times every command several times per image and prints, per size, the
# median seconds, the peak memory and the ratios that matter, then checks the
# targets on the 512 MiB image (PASS/MISS; the script never fails on a MISS).
#
# Sizes are in MiB. Layouts (all have random content up to the used size,
# about 5/8 of the image, then filler):
#   ff        0xFF filler to the end (the usual image)
#   dlplay    4 KiB of data right behind the used area (download-play signature)
#   data-end  one data byte 1000 bytes before the end (nearly nothing dropped)
#   all-ff    every byte filler, used size 0 (the longest scan, a 512-byte copy)
#   zero      0x00 filler
#
# Page cache: by default the cache is warm (every command runs once untimed
# per image before the timed runs, and the images fit in memory), which
# compares the work each tool does rather than the disk. --cold drops the
# caches before every timed run (root only). Either way `sync` runs before
# every timed run, so that no run pays for the write-back of an earlier one.
#
# Raw figures, medians, a markdown table and the plot go to DIR/results
# (the plot also to --plot FILE, the table also to --md FILE).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

sizes="16 64 256 512 1024"
runs=5
layouts="ff dlplay data-end all-ff zero"
cache=warm
build="$repo/build/bench"
dir=${BENCH_DIR:-}
keep=0
plot=""
md=""

usage() { sed -n '2,32p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }

while [ $# -gt 0 ]; do
  case $1 in
    --sizes) sizes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --layouts) layouts=$2; shift 2 ;;
    --cold) cache=cold; shift ;;
    --dir) dir=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --plot) plot=$2; shift 2 ;;
    --md) md=$2; shift 2 ;;
    -h|--help) usage 0 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; usage 2 >&2 ;;
  esac
done
case $runs in ''|*[!0-9]*|0) echo "run.sh: --runs needs a positive number" >&2; exit 2 ;; esac
for s in $sizes; do
  case $s in ''|*[!0-9]*|0) echo "run.sh: bad size '$s' (MiB)" >&2; exit 2 ;; esac
  [ "$s" -le 4095 ] || { echo "run.sh: size $s MiB is beyond 4 GiB" >&2; exit 2; }
done

say() { printf '%s\n' "$*" >&2; }

# --- Tools -----------------------------------------------------------------

command -v gnuplot >/dev/null 2>&1 || say "run.sh: gnuplot missing (make bench installs it); no plot"
if [ "$cache" = cold ] && [ "$(id -u)" != 0 ]; then
  echo "run.sh: --cold needs root (it writes /proc/sys/vm/drop_caches)" >&2
  exit 2
fi

build=$(cd "$build" 2>/dev/null && pwd) || { echo "run.sh: no build folder; run make bench" >&2; exit 2; }
romtrim="$build/bin/romtrim"
gen="$build/bench/gen_image"
timeit="$build/bench/timeit"
baseline="$build/bench/baseline_trim"
for t in "$romtrim" "$gen" "$timeit" "$baseline"; do
  [ -x "$t" ] || { echo "run.sh: $t is not built; run make bench (or cmake --build --preset bench)" >&2; exit 2; }
done
[ -n "$dir" ] || dir="$build/data"

# --- Work folder -----------------------------------------------------------

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
fstype=$(stat -f -c %T "$dir")
if [ "$fstype" = tmpfs ] || [ "$fstype" = ramfs ]; then
  echo "run.sh: $dir is on $fstype; give --dir (or BENCH_DIR) on a real disk" >&2
  exit 2
fi
need=0
for s in $sizes; do [ "$s" -gt "$need" ] && need=$s; done
# The images of one size, one output, one in-place copy, with some room.
need_kib=$(( (need * ($(wc -w <<<"$layouts") + 3) + 256) * 1024 ))
avail_kib=$(df -Pk "$dir" | awk 'NR==2 {print $4}')
if [ "$avail_kib" -lt "$need_kib" ]; then
  echo "run.sh: $dir has $((avail_kib / 1024)) MiB free, needs about $((need_kib / 1024)) MiB" >&2
  exit 2
fi
results="$dir/results"
mkdir -p "$results"
raw="$results/raw.tsv"
printf 'size_mib\tlayout\tcommand\trun\tseconds\tmaxrss_kib\tstatus\n' >"$raw"

{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "core: $(git -C "$repo" log -1 --format='%h %s' -- core/ 2>/dev/null || echo unknown)"
  echo "cache: $cache; runs: $runs; sizes (MiB): $sizes; layouts: $layouts"
  echo "cpu: $(nproc) x $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
  echo "kernel: $(uname -sr)"
  echo "memory:"; free -h
  echo "bench dir:"; df -hT "$dir"
} >"$results/machine.txt"

# --- Runs ------------------------------------------------------------------

commands="copy inplace dryrun head baseline cat"
out="$dir/out.nds"
inplace="$dir/inplace.nds"

drop_caches() {
  sync
  if [ "$cache" = cold ]; then echo 3 >/proc/sys/vm/drop_caches; fi
}

# run_one SIZE LAYOUT IMAGE KEPT COMMAND RUN: prepares outside the timing,
# then times the command and appends one line to the raw figures.
run_one() {
  local size=$1 layout=$2 img=$3 kept=$4 cmd=$5 run=$6 line
  rm -f "$out"
  if [ "$cmd" = inplace ]; then
    rm -f "$inplace"
    cp --reflink=never "$img" "$inplace"
  fi
  drop_caches
  case $cmd in
    copy)     line=$("$timeit" -- "$romtrim" -q -o "$out" "$img") ;;
    inplace)  line=$("$timeit" -- "$romtrim" -q -i "$inplace") ;;
    dryrun)   line=$("$timeit" -- "$romtrim" -q -n "$img") ;;
    head)     line=$("$timeit" --out "$out" -- head -c "$kept" "$img") ;;
    baseline) line=$("$timeit" -- "$baseline" "$img" "$out") ;;
    cat)      line=$("$timeit" --out /dev/null -- cat "$img") ;;
  esac
  set -- $line
  [ "$3" = 0 ] || say "run.sh: $cmd on $img exited with status $3"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$size" "$layout" "$cmd" "$run" "$1" "$2" "$3" >>"$raw"
}

# Checks once per image that every writer wrote the same KEPT bytes.
check_outputs() {
  local img=$1 kept=$2 ref="$dir/ref.nds"
  head -c "$kept" "$img" >"$ref"
  "$romtrim" -q -o "$out" "$img"
  cmp -s "$ref" "$out" || say "run.sh: romtrim copy of $img differs from head -c $kept"
  "$baseline" "$img" "$out"
  cmp -s "$ref" "$out" || say "run.sh: baseline copy of $img differs from head -c $kept"
  cp --reflink=never "$img" "$inplace"
  "$romtrim" -q -i "$inplace"
  cmp -s "$ref" "$inplace" || say "run.sh: romtrim -i of $img differs from head -c $kept"
  rm -f "$ref" "$out" "$inplace"
}

for size in $sizes; do
  bytes=$((size * 1024 * 1024))
  used=$((bytes / 8 * 5 + 4321))
  for layout in $layouts; do
    img="$dir/img-$size-$layout.nds"
    stamp="$size $used $layout $(cksum <"$here/gen_image.cpp" | cut -d' ' -f1)"
    if [ ! -f "$img" ] || [ "$(cat "$img.stamp" 2>/dev/null)" != "$stamp" ]; then
      say "making $img..."
      "$gen" "$img" "$bytes" "$used" "$layout"
      echo "$stamp" >"$img.stamp"
    fi
    sync
    report=$("$romtrim" -n "$img")
    kept=$(sed -n 's/.*: [0-9]* -> \([0-9]*\) bytes.*/\1/p' <<<"$report")
    [ -n "$kept" ] || { echo "run.sh: no kept length in: $report" >&2; exit 1; }
    check_outputs "$img" "$kept"
    say "$size MiB $layout: kept $kept of $bytes bytes; timing ($cache cache)..."
    for cmd in $commands; do run_one "$size" "$layout" "$img" "$kept" "$cmd" 0; done  # warm-up
    for run in $(seq 1 "$runs"); do
      for cmd in $commands; do run_one "$size" "$layout" "$img" "$kept" "$cmd" "$run"; done
    done
    rm -f "$out" "$inplace"
    if [ "$keep" = 0 ]; then rm -f "$img" "$img.stamp"; fi
  done
done

# --- Summary ---------------------------------------------------------------

summary="$results/summary.tsv"
# Median seconds and peak memory (largest over the timed runs) per image and command.
awk -F'\t' 'NR > 1 && $4 > 0 {
    k = $1 "\t" $2 "\t" $3; n[k]++; t[k, n[k]] = $5
    if ($6 > m[k]) m[k] = $6
    if (!(k in seen)) { seen[k] = 1; order[++nk] = k }
  }
  END {
    print "size_mib\tlayout\tcommand\tmedian_s\tmaxrss_kib\truns"
    for (i = 1; i <= nk; i++) {
      k = order[i]; c = n[k]
      for (a = 1; a <= c; a++) v[a] = t[k, a]
      for (a = 2; a <= c; a++) { x = v[a]; for (b = a - 1; b >= 1 && v[b] > x; b--) v[b + 1] = v[b]; v[b + 1] = x }
      med = (c % 2) ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
      printf "%s\t%.6f\t%d\t%d\n", k, med, m[k], c
    }
  }' "$raw" >"$summary"

# Ratios per image: copy/head, in-place/copy, dry-run/cat, baseline/copy.
report_awk='
  BEGIN { split("copy inplace dryrun head baseline cat", C, " ") }
  NR > 1 { k = $1 SUBSEP $2; s[k, $3] = $4; r[k, $3] = $5
           if (!(k in seen)) { seen[k] = 1; order[++nk] = k; sz[k] = $1; ly[k] = $2 }
           if ($5 > rss[$1, $3]) rss[$1, $3] = $5
           if (!($1 in sseen)) { sseen[$1] = 1; sorder[++ns] = $1 } }
  function ratio(a, b) { return b > 0 ? a / b : 0 }
'
text_table() {
  awk -F'\t' "$report_awk"'
    END {
      last = ""
      for (i = 1; i <= nk; i++) {
        k = order[i]
        if (sz[k] != last) {
          last = sz[k]
          printf "\n== %s MiB ==  median seconds (%s runs)\n", sz[k], RUNS
          printf "%-9s %9s %9s %9s %9s %9s %9s | %9s %9s %9s %9s\n", "layout", "copy", "in-place", "dry-run", "head", "baseline", "cat", "copy/head", "inpl/copy", "dry/cat", "base/copy"
        }
        printf "%-9s", ly[k]
        for (c = 1; c <= 6; c++) printf " %9.4f", s[k, C[c]]
        printf " | %9.2f %9.3f %9.2f %9.2f\n", ratio(s[k, "copy"], s[k, "head"]), ratio(s[k, "inplace"], s[k, "copy"]), ratio(s[k, "dryrun"], s[k, "cat"]), ratio(s[k, "baseline"], s[k, "copy"])
        if (i == nk || sz[order[i + 1]] != sz[k]) {
          printf "%-9s", "peak MiB"
          for (c = 1; c <= 6; c++) printf " %9.1f", rss[sz[k], C[c]] / 1024
          printf "   (largest over the layouts)\n"
        }
      }
    }' RUNS="$runs" "$summary"
}

md_table() {
  awk -F'\t' "$report_awk"'
    END {
      print "| Size | Layout | copy | in-place | dry-run | head -c | baseline | cat | copy / head | in-place / copy | dry-run / cat | baseline / copy |"
      print "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
      for (i = 1; i <= nk; i++) {
        k = order[i]
        printf "| %s MiB | %s |", sz[k], ly[k]
        for (c = 1; c <= 6; c++) printf " %.3f |", s[k, C[c]]
        printf " %.2f | %.3f | %.2f | %.2f |\n", ratio(s[k, "copy"], s[k, "head"]), ratio(s[k, "inplace"], s[k, "copy"]), ratio(s[k, "dryrun"], s[k, "cat"]), ratio(s[k, "baseline"], s[k, "copy"])
      }
      print ""
      print "Peak memory (MiB, largest over the layouts):"
      print ""
      print "| Size | copy | in-place | dry-run | head -c | baseline | cat |"
      print "|---:|---:|---:|---:|---:|---:|---:|"
      for (i = 1; i <= ns; i++) {
        printf "| %s MiB |", sorder[i]
        for (c = 1; c <= 6; c++) printf " %.1f |", rss[sorder[i], C[c]] / 1024
        printf "\n"
      }
    }' "$summary"
}

# Targets on the usual image (ff) of 512 MiB, or of the largest size run.
targets() {
  awk -F'\t' "$report_awk"'
    function verdict(ok) { return ok ? "PASS" : "MISS" }
    END {
      t = 0
      for (i = 1; i <= ns; i++) if (sorder[i] == 512) t = 512
      if (!t) for (i = 1; i <= ns; i++) if (sorder[i] + 0 > t) t = sorder[i] + 0
      k = t SUBSEP "ff"
      if (!(k in seen)) { print "- no ff image measured; no targets"; exit }
      note = (t == 512) ? "" : " (no 512 MiB run; on " t " MiB)"
      a = ratio(s[k, "copy"], s[k, "head"]); b = ratio(s[k, "inplace"], s[k, "copy"]); d = ratio(s[k, "dryrun"], s[k, "cat"])
      printf "- %s copy <= 0.8 x head on %s MiB ff: %.2f%s\n", verdict(a <= 0.8), t, a, note
      printf "- %s in-place <= 0.1 x copy on %s MiB ff: %.3f%s\n", verdict(b <= 0.1), t, b, note
      printf "- %s dry-run <= 1.3 x cat on %s MiB ff: %.2f%s\n", verdict(d <= 1.3), t, d, note
      # Memory: every romtrim command, every size and layout.
      max = 0; lo = sorder[1]; hi = sorder[1]
      for (i = 1; i <= ns; i++) { if (sorder[i] + 0 < lo + 0) lo = sorder[i]; if (sorder[i] + 0 > hi + 0) hi = sorder[i] }
      same = 1
      for (c = 1; c <= 3; c++) {
        for (i = 1; i <= ns; i++) if (rss[sorder[i], C[c]] > max) max = rss[sorder[i], C[c]]
        # "The same" allows 1 MiB of noise in the loader and the page tables.
        dlt = rss[hi, C[c]] - rss[lo, C[c]]; if (dlt < 0) dlt = -dlt
        if (dlt > 1024) same = 0
      }
      printf "- %s romtrim peak memory <= 16 MiB at every size: largest %.1f MiB\n", verdict(max <= 16 * 1024), max / 1024
      printf "- %s romtrim peak memory the same at %s MiB as at %s MiB (within 1 MiB)\n", verdict(same), lo, hi
    }' "$summary"
}

{
  echo "romtrim benchmark, $cache page cache, median of $runs runs"
  text_table
  echo
  echo "Targets:"
  targets
} | tee "$results/table.txt"

{
  md_table
  echo
  echo "Targets:"
  echo
  targets
} >"$results/table.md"
[ -z "$md" ] || cp "$results/table.md" "$md"

# --- Plot ------------------------------------------------------------------

if command -v gnuplot >/dev/null 2>&1 && grep -q $'\tff\t' "$summary"; then
  data="$results/plot.dat"
  awk -F'\t' 'NR > 1 && $2 == "ff" { s[$1, $3] = $4; if (!($1 in seen)) { seen[$1] = 1; o[++n] = $1 } }
    END { print "# size_mib copy inplace dryrun head baseline cat"
          for (i = 1; i <= n; i++) printf "%s %s %s %s %s %s %s\n", o[i], s[o[i], "copy"], s[o[i], "inplace"], s[o[i], "dryrun"], s[o[i], "head"], s[o[i], "baseline"], s[o[i], "cat"] }' \
    "$summary" >"$data"
  png="$results/bench.png"
  gnuplot <<EOF
set terminal pngcairo size 900,600 font "sans,11"
set output "$png"
set title "Time to trim an image (0xFF filler, used area 5/8), $cache cache, median of $runs runs"
set xlabel "image size (MiB)"
set ylabel "seconds"
set logscale x 2
set logscale y 10
set format y "%g"
set key top left
set grid
plot "$data" using 1:2 with linespoints lw 2 title "romtrim (copy)", \
     "" using 1:3 with linespoints lw 2 title "romtrim -i", \
     "" using 1:4 with linespoints lw 2 title "romtrim -n", \
     "" using 1:5 with linespoints lw 2 title "head -c KEPT", \
     "" using 1:6 with linespoints lw 2 title "baseline (read all, fwrite)", \
     "" using 1:7 with linespoints lw 2 dt 2 title "cat > /dev/null"
EOF
  [ -z "$plot" ] || cp "$png" "$plot"
  say "plot: $png${plot:+ and $plot}"
fi
say "figures: $results (raw.tsv, summary.tsv, table.txt, table.md, machine.txt)"
