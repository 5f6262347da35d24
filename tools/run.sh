#!/bin/bash
# What `make run` does after building: starts "Vamu ROM Trimmer.exe" under
# Wine, in a 32-bit prefix of its own (build/wine).
#
#   tools/run.sh ROMTRIM EXE
#
# With a display ($DISPLAY), the dialog opens there. Without one, it shows
# both programs at work: it makes a sample image, trims it with romtrim,
# trims it again with the dialog program on a private X server, typed in as
# a person would, and saves screenshots of each step under build/run/.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
prefix="$root/build/wine"
out="$root/build/run"

if [ "${1:-}" != --shown ]; then
  [ $# -eq 2 ] || { echo "usage: tools/run.sh ROMTRIM EXE" >&2; exit 2; }
  romtrim=$(realpath "$1")
  exe=$(realpath "$2")
  if [ -n "${DISPLAY:-}" ]; then
    echo "Opening the dialog program on $DISPLAY (Wine prefix $prefix)"
    exec "$root/tests/with-wine.sh" --prefix "$prefix" --own-display wine "$exe"
  fi
  echo "No display: showing both programs at work on a private X server (Xvfb)"
  exec "$root/tests/with-wine.sh" --prefix "$prefix" --unmanaged "$(basename "$exe")" \
    "$0" --shown "$romtrim" "$exe"
fi

romtrim=$2
exe=$3
. "$root/tests/win32/desktop.sh"
fail() { echo "run: $*" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
# A sample image of 1 MiB whose header names 589824 used bytes: random
# content up to there, 0xFF filler behind.
image="$out/Sample.nds"
head -c 589824 /dev/urandom >"$image"
head -c $((1048576 - 589824)) /dev/zero | tr '\0' '\377' >>"$image"
printf '\000\000\011\000' | dd of="$image" bs=1 seek=128 conv=notrunc status=none

echo
echo "1. romtrim:"
"$romtrim" -o "$out/Sample_romtrim.nds" "$image" || fail "romtrim failed"

echo
echo "2. The dialog program, typed in on the X display:"
wine "$exe" >/dev/null 2>&1 &
app=$!
trap 'kill $app 2>/dev/null' EXIT
dlg=$(wait_window "$caption_re") || fail "the dialog did not come up"
sleep 1
shoot "$out/1-dialog.png" "$dlg"
keys_to "$dlg"
xdotool type --delay 10 -- "$(winpath "$image")"
xdotool key Tab
xdotool type --delay 10 -- "$(winpath "$out/Sample_dialog.nds")"
sleep 0.5
shoot "$out/2-names-typed.png" "$dlg"
xdotool key alt+s
box=$(wait_window '^(OK|Error)$') || fail "no message box after Start"
sleep 0.5
shoot "$out/3-message-box.png" "$dlg" "$box"
echo "   message box: \"$(xdotool getwindowname "$box")\""
keys_to "$box"
xdotool key Return
wait_gone "$box" || fail "Enter did not close the message box"
keys_to "$dlg"
xdotool key Escape
wait "$app"
status=$?
trap - EXIT
echo "   the dialog program ended with status $status"

[ -f "$out/Sample_dialog.nds" ] || fail "the dialog program wrote no output"
echo "   '$image' -> '$out/Sample_dialog.nds': $(stat -c %s "$image") -> $(stat -c %s "$out/Sample_dialog.nds") bytes"
if cmp -s "$out/Sample_romtrim.nds" "$out/Sample_dialog.nds"; then
  echo "   the same bytes as romtrim's copy"
else
  fail "the dialog's copy differs from romtrim's"
fi

echo
echo "Screenshots:"
for f in "$out"/*.png; do echo "  $f"; done
