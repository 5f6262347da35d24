#!/bin/bash
# Runs a command in the current Wine prefix with Windows set to XP, the
# oldest system romtrim.exe is for, once Wine reports that version.
#
#   tests/win32/windows_xp.sh COMMAND [ARG...]
set -u
wine reg add 'HKCU\Software\Wine' /v Version /d winxp /f >/dev/null 2>&1 ||
  { echo "windows_xp: the version could not be set" >&2; exit 1; }
version=$(wine cmd /c ver 2>/dev/null | tr -d '\r' | grep -v '^$')
case $version in
  *" 5.1."*) ;;
  *) echo "windows_xp: Wine reports '$version', not Windows XP" >&2; exit 1 ;;
esac
echo "windows_xp: $version"
exec "$@"
