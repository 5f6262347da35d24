#!/bin/bash
# Runs a command with a fresh Wine prefix and a private X server (Xvfb), and
# stops both afterwards, whatever the command's result.
# Usage: tests/with-wine.sh COMMAND [ARG...]
set -u
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win32
export WINEPREFIX=$(mktemp -d /tmp/vamu-wine.XXXXXX)
rmdir "$WINEPREFIX"   # wine wants to create it itself

display=""
for n in $(seq 90 140); do
  if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "with-wine: no free X display" >&2; exit 1; }
Xvfb :$display -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=:$display
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$display ] && break; sleep 0.1; done

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb_pid" >/dev/null 2>&1 || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

timeout 300 wineboot -i >/dev/null 2>&1
wineserver -w >/dev/null 2>&1 || true
"$@"
