#!/bin/bash
# Runs one target of the Makefile on a machine that may not have make yet,
# as a minimal Debian 12 has not: the target's package set (which holds
# make) is installed first. Behind ./run.sh and ./test.sh.
#
#   tools/make-target.sh TARGET [MAKE ARGUMENTS...]     (TARGET: run or test)
set -eu
cd "$(dirname "$0")/.."
target=${1:?usage: tools/make-target.sh run|test [MAKE ARGUMENTS...]}
shift
command -v make >/dev/null 2>&1 || tools/install-deps.sh "$target"
exec make "$target" "$@"
