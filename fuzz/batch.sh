#!/bin/sh
# Runs more seeds of the randomized batch test (tests/cli/batch_invariants_test.cpp)
# than the suite's fixed set: random trees of images, _trim copies, links and
# archives, each trimmed, restored or verified by the real romtrim with a
# random command line, and checked against the test's small model of the
# rules (no INPUT damaged, every output exact, nothing left behind, every
# INPUT reported once, the exit status as the reports say). It needs the
# native build (cmake --preset native && cmake --build --preset native).
#
#   fuzz/batch.sh [SEEDS] [FIRST] [BUILD]   (default: 500 seeds from 1000, build/native)
#
# The Card seeds (outputs on a FAT32 card through FUSE) run too when the
# machine has FUSE and loop devices, a tenth as many. A failure prints each
# broken seed with its command line; rerun one with
#   VAMU_BATCH_SEED=N VAMU_BATCH_KEEP=1 BUILD/bin/cli_batch_tests --gtest_filter=BatchInvariants.Disk
# (VAMU_BATCH_KEEP keeps the case's folder under /tmp to look at).
set -eu

SEEDS=${1:-500}
FIRST=${2:-1000}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${3:-$ROOT/build/native}
EXE="$BUILD/bin/cli_batch_tests"
[ -x "$EXE" ] || {
  echo "batch: no $EXE; build it with: cmake --preset native && cmake --build --preset native" >&2
  exit 2
}
status=0
VAMU_BATCH_SEEDS=$SEEDS VAMU_BATCH_SEED_FROM=$FIRST "$EXE" --gtest_filter=BatchInvariants.Disk || status=1
CARD_SEEDS=$(( SEEDS / 10 > 0 ? SEEDS / 10 : 1 ))
VAMU_BATCH_SEEDS=$CARD_SEEDS VAMU_BATCH_SEED_FROM=$FIRST "$EXE" --gtest_filter=BatchInvariants.Card || status=1
exit $status
