#!/bin/sh
# Runs every fuzz target of a fuzz build (cmake --preset fuzz, as `make fuzz`
# and `make test` do) for SECONDS seconds each (default 20), from its seed
# corpus in fuzz/corpus/<name>. New inputs found go to BUILD/corpus/<name>,
# crashes to BUILD/artifacts/. Exits non-zero on the first target that fails.
#
#   fuzz/run.sh [SECONDS] [BUILD]     (BUILD defaults to build/fuzz)
set -eu

SECONDS_EACH=${1:-20}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${2:-$ROOT/build/fuzz}" 2>/dev/null && pwd) || {
  echo "fuzz: no build folder ${2:-$ROOT/build/fuzz}; build it with: cmake --preset fuzz && cmake --build --preset fuzz" >&2
  exit 2
}

found=0
for exe in "$BUILD"/fuzzers/*_fuzzer; do
  [ -x "$exe" ] && found=1
done
if [ "$found" = 0 ]; then
  echo "fuzz: no fuzz targets in $BUILD/fuzzers; build them with: cmake --build --preset fuzz" >&2
  exit 2
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$BUILD/artifacts"
for exe in "$BUILD"/fuzzers/*_fuzzer; do
  t=$(basename "$exe" _fuzzer)
  seeds="$ROOT/fuzz/corpus/$t"
  [ -d "$seeds" ] || { echo "fuzz: $t has no seed corpus in $seeds" >&2; exit 2; }
  mkdir -p "$BUILD/corpus/$t"
  log="$BUILD/$t.log"
  # An archive may declare a dictionary of up to 4 GiB, and the decoder
  # allocates what it declares (touching only what it unpacks); a 7z header
  # may declare up to 100 million entries, and libarchive allocates their
  # table at once (44 bytes each, 4.2 GiB, zeroed, touched only as far as the
  # header fills it). That is the library's own need, not a fault, so the
  # archive reader's one allocation may be that large while its resident
  # size stays within the limit.
  malloc_limit=2048
  [ "$t" = archive_reader ] && malloc_limit=4608
  echo "fuzz: running $t for $SECONDS_EACH s"
  if ! "$exe" "$BUILD/corpus/$t" "$seeds" \
        -max_total_time="$SECONDS_EACH" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
        -malloc_limit_mb="$malloc_limit" \
        -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$t-" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz: $t FAILED (log: $log)"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "fuzz: $t: ${runs:-?} executions in $SECONDS_EACH s, no failure"
done
