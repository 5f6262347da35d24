#!/bin/bash
# End-to-end check of "Vamu ROM Trimmer.exe" as a person would use it, on
# the X display of the run (Wine and Xvfb, as tests/with-wine.sh sets up):
# type the input path into the focused box, Tab, type the output path,
# Alt+S, answer the "OK" message box with Enter, close the dialog with Esc;
# then the output must hold the trimmed copy and the program must have
# ended with status 0.
# Usage: end_to_end.sh EXE [SCREENSHOT.png]
#   With SCREENSHOT, the message box over the dialog is saved there.
set -u
. "$(dirname "$0")/desktop.sh"
exe=$1
shot=${2:-}
appkey='HKCU\Software\Wine\AppDefaults\Vamu ROM Trimmer.exe\X11 Driver'

fail() { echo "end_to_end: $*" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || fail "no X display (run under tests/with-wine.sh)"
command -v xdotool >/dev/null || fail "xdotool is missing"

# The files live on drive C: of the run's Wine prefix when there is one.
if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX/drive_c" ]; then
  work=$(mktemp -d "$WINEPREFIX/drive_c/roms-XXXXXX")
else
  work=$(mktemp -d /tmp/vamu-e2e.XXXXXX)
fi
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  wine reg delete "$appkey" /f >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# An image of 8192 bytes whose header names 3000 used bytes, data up to
# there and 0xFF filler behind: its trimmed copy is its first 3512 bytes.
head -c 8192 /dev/zero | tr '\0' '\377' >"$work/Game.nds"
head -c 3000 /dev/zero | tr '\0' 'D' | dd of="$work/Game.nds" conv=notrunc status=none
printf '\270\013\000\000' | dd of="$work/Game.nds" bs=1 seek=128 conv=notrunc status=none
mkdir "$work/out dir"
in=$(winpath "$work/Game.nds")
out=$(winpath "$work/out dir/Game_trim.nds")

# Wine draws the frames itself (there is no window manager), for this
# program only and for this run only.
wine reg add "$appkey" /v Managed /d N /f >/dev/null 2>&1

wine "$exe" &
app=$!
dlg=$(wait_window "$caption_re") || fail "the dialog did not come up"
sleep 0.5
keys_to "$dlg"
xdotool type --delay 15 -- "$in"
xdotool key Tab
xdotool type --delay 15 -- "$out"
xdotool key alt+s

box=$(wait_window '^OK$') || fail "no message box with the caption OK"
if [ -n "$shot" ]; then
  sleep 0.5
  shoot "$shot" "$dlg" "$box"
fi
keys_to "$box"
xdotool key Return
wait_gone "$box" || fail "Enter did not close the message box"

keys_to "$dlg"
xdotool key Escape
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "Esc did not end the program"
wait "$app"
status=$?
app=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"

[ -f "$work/out dir/Game_trim.nds" ] || fail "no output file"
head -c 3512 "$work/Game.nds" | cmp -s - "$work/out dir/Game_trim.nds" ||
  fail "the output is not the first 3512 bytes of the input"
[ "$(stat -c %s "$work/Game.nds")" -eq 8192 ] || fail "the input changed"
echo "end_to_end: trimmed through the dialog, message box answered, program ended"
