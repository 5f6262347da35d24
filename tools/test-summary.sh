#!/bin/bash
# The end of `make test`: one line for each stage with the tests passed and
# failed in it and the time its tests took (from build/test-summary/STAGE, written by
# tools/test-stage.sh), and the sum alone on the last line, as
# "N passed, N failed". A stage that left no count did not get as far as its
# tests (its build or its set-up failed) and counts as one failure. Exits
# non-zero when anything failed.
#
#   tools/test-summary.sh STAGE...
set -u

dir=build/test-summary
total_passed=0
total_failed=0
echo "Summary of make test:"
for stage in "$@"; do
  if [ -f "$dir/$stage" ] && read -r passed failed status seconds < "$dir/$stage"; then
    note=" in ${seconds:-?} s"
    [ "$status" -ne 0 ] && note="$note (exit status $status)"
  else
    passed=0 failed=1 note=" (did not run: its build or set-up failed)"
  fi
  printf '  %-10s %5d passed, %d failed%s\n' "$stage" "$passed" "$failed" "$note"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
done
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
