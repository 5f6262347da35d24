# Shell functions for driving "Vamu ROM Trimmer.exe" on an X display as a
# person would (xdotool), sourced by end_to_end.sh, screenshot.sh and
# tools/run.sh. Wine and the display come from tests/with-wine.sh.

desktop_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The dialog's caption, and the same as an exact regular expression.
caption=$(head -n1 "$desktop_dir/dialog_caption.txt")
caption_re="^$(printf '%s' "$caption" | sed 's/[][\.*^$()+?{}|]/\\&/g')\$"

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
winpath() {  # UNIX-PATH -> the path as the program sees it
  if [ -n "${WINEPREFIX:-}" ] && [ "${1#"$WINEPREFIX/drive_c/"}" != "$1" ]; then
    echo "C:${1#"$WINEPREFIX/drive_c"}" | tr / '\\'
  else
    echo "Z:$1" | tr / '\\'
  fi
}
