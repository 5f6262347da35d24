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
exe=$1
shot=${2:-}
caption='Vamu ROM Trimmer v2\.0 \(download play support\)'
appkey='HKCU\Software\Wine\AppDefaults\Vamu ROM Trimmer.exe\X11 Driver'

fail() { echo "end_to_end: $*" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || fail "no X display (run under tests/with-wine.sh)"
command -v xdotool >/dev/null || fail "xdotool is missing"

# The files live on drive C: of the run's Wine prefix when there is one.
if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX/drive_c" ]; then
  work=$(mktemp -d "$WINEPREFIX/drive_c/roms-XXXXXX")
  winpath() { echo "C:${1#"$WINEPREFIX/drive_c"}" | tr / '\\'; }
else
  work=$(mktemp -d /tmp/vamu-e2e.XXXXXX)
  winpath() { echo "Z:$1" | tr / '\\'; }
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

wait_window() {  # NAME-REGEX -> window id
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
wait_gone() {  # WINDOW-ID
  for _ in $(seq 300); do
    xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
    xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable' || return 0
    sleep 0.1
  done
  return 1
}
keys_to() {  # WINDOW-ID: give it the keyboard focus
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
}
shoot() {  # OUT WINDOW...: the screen cut to the windows, with a margin
  local png=$1 x0=100000 y0=100000 x1=0 y1=0 X Y WIDTH HEIGHT
  shift
  for w in "$@"; do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$X" -lt "$x0" ] && x0=$X
    [ "$Y" -lt "$y0" ] && y0=$Y
    [ $((X + WIDTH)) -gt "$x1" ] && x1=$((X + WIDTH))
    [ $((Y + HEIGHT)) -gt "$y1" ] && y1=$((Y + HEIGHT))
  done
  x0=$((x0 > 8 ? x0 - 8 : 0)); y0=$((y0 > 8 ? y0 - 8 : 0))
  import -window root -crop "$((x1 - x0 + 8))x$((y1 - y0 + 8))+$x0+$y0" +repage "$png"
}

wine "$exe" &
app=$!
dlg=$(wait_window "^$caption\$") || fail "the dialog did not come up"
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
