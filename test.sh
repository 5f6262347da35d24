#!/bin/bash
# `make test` on any Debian 12 machine, also one without make yet.
exec "$(dirname "$0")/tools/make-target.sh" test "$@"
