#!/bin/bash
# `make run` on any Debian 12 machine, also one without make yet.
exec "$(dirname "$0")/tools/make-target.sh" run "$@"
