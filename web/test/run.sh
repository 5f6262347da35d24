#!/bin/bash
# The web stage of `make test`: the wasm module against the native core
# (wasm.test.mjs) and the page in headless Chromium (page.test.mjs), under
# Node's test runner. The last line is the count, "N passed, N failed".
#
#   web/test/run.sh [ROMTRIM]     (default: build/native/bin/romtrim)
set -u
export ROMTRIM=${1:-build/native/bin/romtrim}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
node --test --test-reporter=tap web/test/*.test.mjs 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
count() { sed -nE "s/^# $1 ([0-9]+)$/\1/p" "$log" | tail -n 1; }
passed=$(count pass) failed=$(count fail) skipped=$(count skipped)
[ "${skipped:-0}" -gt 0 ] && echo "web: ${skipped} skipped (see the reasons above)"
echo "${passed:-0} passed, ${failed:-1} failed"
exit "$status"
