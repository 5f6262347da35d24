#!/bin/bash
# Starts "Vamu ROM Trimmer.exe" under Wine on a private X server and saves a
# screenshot of the screen once its dialog is up.
# Usage: tests/win32/screenshot.sh EXE OUT.png [input-path output-path]
#   With the two paths, they are typed into the boxes, Alt+S presses Start,
#   and the screenshot shows the message box over the dialog.
# Runs itself inside tests/with-wine.sh (fresh Wine prefix, own Xvfb).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VAMU_SCREENSHOT_INNER:-}" ]; then
  VAMU_SCREENSHOT_INNER=1 exec "$here/../with-wine.sh" "$0" "$@"
fi

exe=$1 out=$2
caption="Vamu ROM Trimmer v2\\.0 \\(download play support\\)"

wait_for_window() {  # NAME -> window id
  for _ in $(seq 200); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "screenshot: no window named '$1'" >&2
  return 1
}

# Without a window manager, let Wine draw the frames itself (caption, icon,
# close box), as Windows would.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
wineserver -w

# Saves the screen, cut to the windows given (with a small margin).
shoot() {
  local x0=100000 y0=100000 x1=0 y1=0 X Y WIDTH HEIGHT
  for w in "$@"; do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$X" -lt "$x0" ] && x0=$X
    [ "$Y" -lt "$y0" ] && y0=$Y
    [ $((X + WIDTH)) -gt "$x1" ] && x1=$((X + WIDTH))
    [ $((Y + HEIGHT)) -gt "$y1" ] && y1=$((Y + HEIGHT))
  done
  x0=$((x0 > 8 ? x0 - 8 : 0)); y0=$((y0 > 8 ? y0 - 8 : 0))
  import -window root -crop "$((x1 - x0 + 8))x$((y1 - y0 + 8))+$x0+$y0" +repage "$out"
}

wine "$exe" &
app=$!
trap 'kill $app 2>/dev/null || true' EXIT
dlg=$(wait_for_window "$caption")
sleep 1   # let the dialog finish painting

if [ $# -ge 4 ]; then
  xdotool windowactivate --sync "$dlg" 2>/dev/null || xdotool windowfocus --sync "$dlg"
  xdotool type --delay 20 -- "$3"
  xdotool key Tab
  xdotool type --delay 20 -- "$4"
  xdotool key alt+s
  box=$(wait_for_window "(OK|Error)")
  sleep 1
  shoot "$dlg" "$box"
  xdotool windowactivate --sync "$box" 2>/dev/null || true
  xdotool key Return
else
  shoot "$dlg"
fi
xdotool windowactivate --sync "$dlg" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
wait $app || true
trap - EXIT
echo "saved $out"
