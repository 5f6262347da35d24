#!/bin/bash
# Screenshots of "Vamu ROM Trimmer.exe" under Wine on a private X server:
# DIR/dialog.png (the dialog as it opens) and DIR/message-box.png (the
# "Trim OK!" box over the dialog, after a trim typed in as a person would,
# by end_to_end.sh).
# Usage: tests/win32/screenshot.sh EXE [DIR]   (DIR defaults to docs/)
# Runs itself inside tests/with-wine.sh (fresh Wine prefix, own Xvfb).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VAMU_SCREENSHOT_INNER:-}" ]; then
  VAMU_SCREENSHOT_INNER=1 exec "$here/../with-wine.sh" "$0" "$@"
fi

exe=$1
dir=${2:-$here/../../docs}
mkdir -p "$dir"
. "$here/desktop.sh"

# No window manager: Wine draws the frames (caption, icon, close box).
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

wine "$exe" &
app=$!
trap 'kill $app 2>/dev/null || true' EXIT
dlg=$(wait_window "$caption_re") || { echo "screenshot: the dialog did not come up" >&2; exit 1; }
sleep 1   # let it finish painting
shoot "$dir/dialog.png" "$dlg"
keys_to "$dlg" || true
xdotool key Escape
wait $app || true
trap - EXIT
echo "saved $dir/dialog.png"

"$here/end_to_end.sh" "$exe" "$dir/message-box.png"
echo "saved $dir/message-box.png"
