#!/bin/bash
# Runs a command with a 32-bit Wine prefix and a private X server (Xvfb) of
# its own, and stops both afterwards, whatever the command's result.
#
#   tests/with-wine.sh [--prefix DIR] [--own-display] [--unmanaged NAME.exe]... COMMAND [ARG...]
#
#   --prefix DIR         use the prefix DIR and keep it (it is made on first
#                        use); without it, a fresh prefix in /tmp is removed
#                        at the end
#   --own-display        no Xvfb: the windows go to the caller's $DISPLAY
#   --unmanaged NAME.exe Wine draws the frames of that program's windows
#                        itself (there is no window manager on the Xvfb)
#
# Inside a run, every nested tests/with-wine.sh starts from a copy of the
# outer run's freshly booted prefix (seconds, instead of a new wineboot),
# with an X server of its own, so that tests that make windows, take the
# focus or type keys can run side by side without meeting.
set -u
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win32

prefix=""
own_display=0
unmanaged=()
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) prefix=$2; shift 2 ;;
    --own-display) own_display=1; shift ;;
    --unmanaged) unmanaged+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: with-wine.sh [--prefix DIR] [--own-display] [--unmanaged NAME.exe]... COMMAND [ARG...]" >&2; exit 2; }

# Debian 12's Wine looks for its own fonts (fonts-wine: Tahoma, MS Sans
# Serif, Marlett for the caption buttons, ...) in a folder that does not
# resolve, so without them in the prefix's Fonts folder every font falls
# back to a fontconfig one and the close box shows the letter "r".
install_fonts() {
  mkdir -p "$1/drive_c/windows/Fonts"
  cp -n /usr/share/wine/fonts/* "$1/drive_c/windows/Fonts/" 2>/dev/null || true
}

boot() {  # PREFIX: make a new prefix
  rm -rf "$1"
  mkdir -p "$(dirname "$1")"
  WINEPREFIX=$1 timeout 300 wineboot -i >/dev/null 2>&1
  WINEPREFIX=$1 wineserver -w >/dev/null 2>&1 || true
  install_fonts "$1"
}

clone() {  # FROM TO: a prefix copy that shares only the system folder's
  # program files (500 MB that Wine only reads) by hard links
  cp -al "$1" "$2"
  find "$2" -type f -not -path "$2/drive_c/windows/system32/*" -exec sh -c \
    'for f; do cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f"; done' sh {} +
}

temporary=""
if [ -n "$prefix" ]; then
  mkdir -p "$(dirname "$prefix")"
  prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
  [ -f "$prefix/system.reg" ] || boot "$prefix"
  install_fonts "$prefix"
  export WINEPREFIX=$prefix
else
  temporary=$(mktemp -d /tmp/vamu-wine.XXXXXX)
  export WINEPREFIX=$temporary/prefix
  if [ -n "${VAMU_WINE_BASE:-}" ] && [ -f "$VAMU_WINE_BASE/system.reg" ]; then
    clone "$VAMU_WINE_BASE" "$WINEPREFIX"
  else
    boot "$WINEPREFIX"
    # A pristine copy for the nested runs, taken before anything runs in it.
    clone "$WINEPREFIX" "$temporary/base"
    export VAMU_WINE_BASE=$temporary/base
  fi
fi

xvfb_pid=""
if [ "$own_display" = 0 ]; then
  # Xvfb picks a free display number itself and writes it when it is ready.
  dispfile=$(mktemp /tmp/vamu-display.XXXXXX)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dispfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$dispfile" ] && break; sleep 0.1; done
  display=$(tr -dc 0-9 <"$dispfile")
  rm -f "$dispfile"
  [ -n "$display" ] || { echo "with-wine: Xvfb did not start" >&2; kill "$xvfb_pid" 2>/dev/null; exit 1; }
  export DISPLAY=:$display
fi

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" >/dev/null 2>&1 || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  # The base of the nested runs goes with the run that made it.
  [ -n "$temporary" ] && rm -rf "$temporary"
}
trap cleanup EXIT

for name in ${unmanaged[@]+"${unmanaged[@]}"}; do
  wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$name\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
done
"$@"
