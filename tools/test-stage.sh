#!/bin/bash
# Runs one stage of `make test` and writes what it counted to
# build/test-summary/STAGE as "PASSED FAILED STATUS SECONDS", for
# tools/test-summary.sh. The output goes through unchanged (and into
# build/test-summary/STAGE.log); the exit status is the command's own.
#
#   tools/test-stage.sh STAGE KIND COMMAND...
#
# KIND says how the command reports its count:
#   ctest   "NN% tests passed, F tests failed out of T"
#   gtest   GoogleTest's "[  PASSED  ] N tests." and "[  FAILED  ] N tests,"
#   fuzz    fuzz/run.sh's line per target ("no failure" or "FAILED")
#   count   a last line "N passed, N failed"
# A stage that fails without a count, or with none failed, counts as one
# failure, so the total never reads as all passed.
set -u

stage=${1:?usage: tools/test-stage.sh STAGE KIND COMMAND...}
kind=${2:?usage: tools/test-stage.sh STAGE KIND COMMAND...}
shift 2
dir=build/test-summary
mkdir -p "$dir"
log=$dir/$stage.log
rm -f "$dir/$stage"

start=$(date +%s)
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
seconds=$(($(date +%s) - start))

passed=0
failed=0
case $kind in
  ctest)
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [ -n "$line" ]; then
      failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
      total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
      passed=$((total - failed))
    fi ;;
  gtest)
    passed=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$log" | tail -n 1)
    failed=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below.*/\1/p' "$log" | tail -n 1)
    passed=${passed:-0} failed=${failed:-0} ;;
  fuzz)
    passed=$(grep -cE '^fuzz: .*, no failure$' "$log")
    failed=$(grep -cE '^fuzz: .* FAILED' "$log") ;;
  count)
    line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
    if [ -n "$line" ]; then
      passed=${line%% *}
      failed=$(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$line")
    fi ;;
  *) echo "test-stage: unknown kind '$kind' (ctest, gtest, fuzz, count)" >&2; exit 2 ;;
esac
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
echo "$passed $failed $status $seconds" > "$dir/$stage"
exit "$status"
