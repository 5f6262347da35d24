#!/bin/sh
# Builds the fuzz targets with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (clang 14) into build/fuzz, and runs each for
# SECONDS seconds (default 20) from its seed corpus in fuzz/corpus/<target>.
# New inputs found go to build/fuzz/corpus/<target>, crashes to
# build/fuzz/artifacts/. Exits non-zero on the first target that fails.
#
#   fuzz/run.sh [SECONDS]
set -eu

SECONDS_EACH=${1:-20}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${FUZZ_OUT:-$ROOT/build/fuzz}
CXX=${FUZZ_CXX:-clang++-14}
TARGETS="trimmed_length trimmed_name trim_file dat_text"

# The core's sources, compiled straight into each target (FUZZ_CORE_DIR
# points at another copy of core/, e.g. to check that a planted fault is
# found).
CORE_DIR=${FUZZ_CORE_DIR:-$ROOT/core}
CORE="$CORE_DIR/rom_trim.cpp $CORE_DIR/trim_name.cpp $CORE_DIR/file_layer_posix.cpp"
[ -f "$CORE_DIR/rom_restore.cpp" ] && CORE="$CORE $CORE_DIR/rom_restore.cpp"

# The DAT text reader's sources, for the dat_* targets.
DAT="$ROOT/dat/dat_text.cpp $ROOT/dat/dat_entry.cpp"

FLAGS="-std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=all -I$CORE_DIR"

mkdir -p "$OUT/artifacts"
for t in $TARGETS; do
  echo "fuzz: building $t"
  case $t in
    dat_*) sources="-I$ROOT/dat $DAT" ;;
    *) sources=$CORE ;;
  esac
  # shellcheck disable=SC2086
  $CXX $FLAGS -o "$OUT/${t}_fuzzer" "$ROOT/fuzz/${t}_fuzzer.cpp" $sources
done

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
for t in $TARGETS; do
  mkdir -p "$OUT/corpus/$t"
  log="$OUT/$t.log"
  echo "fuzz: running $t for $SECONDS_EACH s"
  if ! "$OUT/${t}_fuzzer" "$OUT/corpus/$t" "$ROOT/fuzz/corpus/$t" \
        -max_total_time="$SECONDS_EACH" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$OUT/artifacts/$t-" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz: $t FAILED (log: $log)"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "fuzz: $t: ${runs:-?} executions in $SECONDS_EACH s, no failure"
done
