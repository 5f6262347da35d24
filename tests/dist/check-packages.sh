#!/bin/bash
# Checks what `make dist` built, as a user would meet it: the Debian package
# installs with dpkg and its romtrim runs; the tarball holds romtrim, its man
# page and completion, and its romtrim trims in an empty root folder that
# holds nothing but itself and an image (no library, no /proc, no /dev); the
# Windows zip holds both programs and each starts under Wine. Run inside
# tests/with-wine.sh (it needs Wine and a display).
set -u
. "$(dirname "$0")/../win32/desktop.sh"
dist=$(cd "${1:-build/dist}" 2>/dev/null && pwd) || { echo "check-packages: no folder ${1:-build/dist}" >&2; exit 1; }
failures=0
passes=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then echo "ok: $name"; passes=$((passes + 1));
  else echo "FAILED: $name"; failures=$((failures + 1)); fi
}

deb=$(ls "$dist"/romtrim_*.deb 2>/dev/null | head -1)
tgz=$(ls "$dist"/romtrim-*.tar.gz 2>/dev/null | head -1)
zip=$(ls "$dist"/vamu-rom-trimmer-*-win32.zip 2>/dev/null | head -1)
work=$(mktemp -d /tmp/vamu-dist.XXXXXX)
trap 'rm -rf "$work"' EXIT

check "the Debian package exists" test -f "$deb"
check "the tarball exists" test -f "$tgz"
check "the Windows zip exists" test -f "$zip"

# --- Debian package: install, run, remove.
if [ -f "$deb" ] && [ "$(id -u)" -eq 0 ]; then
  check "dpkg installs the package" dpkg -i "$deb"
  check "the installed romtrim --version runs" sh -c '/usr/bin/romtrim --version | grep -q "^romtrim (Vamu ROM Trimmer) "'
  check "the man page is installed" test -f /usr/share/man/man1/romtrim.1.gz
  check "bash completion is installed" test -f /usr/share/bash-completion/completions/romtrim
  check "the installed romtrim trims" sh -c "head -c 4096 /dev/zero > '$work/t.nds' && /usr/bin/romtrim -q '$work/t.nds' && test \$(stat -c %s '$work/t_trim.nds') -eq 512"
  check "dpkg removes the package" dpkg -r romtrim
  check "nothing is left after removal" test ! -e /usr/bin/romtrim
elif [ -f "$deb" ]; then
  echo "skipped: installing the Debian package needs root"
fi

# --- Tarball.
if [ -f "$tgz" ]; then
  listing=$(tar tzf "$tgz")
  for f in bin/romtrim share/man/man1/romtrim.1.gz share/bash-completion/completions/romtrim; do
    check "the tarball holds $f" grep -q "/$f\$" <<<"$listing"
  done
  mkdir "$work/tar"
  tar xzf "$tgz" -C "$work/tar"
  bin=$(ls "$work"/tar/*/bin/romtrim 2>/dev/null | head -1)
  if [ -n "$bin" ]; then
    # The root folder: the binary and an image of 8192 bytes whose header
    # names 3000 used bytes, data up to there and 0xFF filler behind, so
    # that its trimmed copy is its first 3512 bytes.
    root="$work/root"
    mkdir "$root"
    cp "$bin" "$root/romtrim"
    head -c 8192 /dev/zero | tr '\0' '\377' >"$root/Game.nds"
    head -c 3000 /dev/zero | tr '\0' 'D' | dd of="$root/Game.nds" conv=notrunc status=none
    printf '\270\013\000\000' | dd of="$root/Game.nds" bs=1 seek=128 conv=notrunc status=none
    # Every option --help names is offered by the completion and described
    # on the man page.
    top=$(dirname "$(dirname "$bin")")
    options=$("$bin" --help | grep -oE '(^|[ ,])--?[a-zA-Z][a-zA-Z-]*' | tr -d ' ,' | sort -u)
    offered=$(grep -oE -- '-[-a-zA-Z]+' "$top/share/bash-completion/completions/romtrim" | sort -u)
    missing=$(comm -23 <(echo "$options") <(echo "$offered") | tr '\n' ' ')
    check "the completion offers every option of --help${missing:+ (not: $missing)}" test -z "$missing"
    described=$(gzip -dc "$top/share/man/man1/romtrim.1.gz" | grep -oE '\\-(\\-)?[a-zA-Z][a-zA-Z\\-]*' | sed 's/\\//g' | sort -u)
    missing=$(comm -23 <(echo "$options") <(echo "$described") | tr '\n' ' ')
    check "the man page describes every option of --help${missing:+ (not: $missing)}" test -z "$missing"
    if [ "$(id -u)" -eq 0 ]; then in_root=(chroot "$root")
    elif unshare -r true 2>/dev/null; then in_root=(unshare -r chroot "$root")
    else in_root=()
    fi
    if [ ${#in_root[@]} -gt 0 ]; then
      check "the tarball's romtrim --version runs in an empty root" \
        sh -c '"$@" /romtrim --version | grep -q "^romtrim (Vamu ROM Trimmer) "' sh "${in_root[@]}"
      check "the tarball's romtrim trims in an empty root" "${in_root[@]}" /romtrim -q /Game.nds
      check "its output is the image's first 3512 bytes" \
        sh -c "head -c 3512 '$root/Game.nds' | cmp -s - '$root/Game_trim.nds'"
      # The checksums come from libgcrypt, linked in as well.
      check "the tarball's romtrim --verify runs in an empty root" \
        sh -c '"$@" /romtrim --verify /Game_trim.nds | grep -q "crc32 [0-9a-f]\{8\}"' sh "${in_root[@]}"
    else
      echo "skipped: an empty root folder needs root or user namespaces"
    fi
  else
    check "the tarball's romtrim unpacks" false
  fi
fi

# --- Windows zip: both programs and the readme; each starts under Wine.
if [ -f "$zip" ]; then
  (cd "$work" && cmake -E tar xf "$zip")
  for f in "Vamu ROM Trimmer.exe" romtrim.exe README.txt; do
    check "the zip holds $f" test -f "$work/$f"
  done
  check "romtrim.exe --version runs under Wine" sh -c "cd '$work' && wine romtrim.exe --version 2>/dev/null | tr -d '\r' | grep -q '^romtrim (Vamu ROM Trimmer) '"
  if [ -f "$work/Vamu ROM Trimmer.exe" ]; then
    (cd "$work" && exec wine "Vamu ROM Trimmer.exe" >/dev/null 2>&1) &
    app=$!
    win=""
    for _ in $(seq 120); do
      win=$(xdotool search --name "$caption_re" 2>/dev/null | head -1)
      [ -n "$win" ] && break
      sleep 0.25
    done
    check "Vamu ROM Trimmer.exe opens its dialog under Wine" test -n "$win"
    if [ -n "$win" ]; then
      xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
      xdotool key --window "$win" Escape >/dev/null 2>&1
    fi
    for _ in $(seq 80); do kill -0 "$app" 2>/dev/null || break; sleep 0.25; done
    if kill -0 "$app" 2>/dev/null; then
      check "the dialog program ends on Esc" false
      kill "$app" 2>/dev/null
    else
      wait "$app"; status=$?
      check "the dialog program ends on Esc with status 0" test "$status" -eq 0
    fi
  fi
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
