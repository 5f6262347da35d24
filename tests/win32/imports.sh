#!/bin/bash
# What the two Windows programs import, read from their import tables:
# neither needs a DLL that Windows does not ship (no MinGW-w64 runtime DLL:
# libwinpthread, libstdc++, libgcc), neither names a kernel32 function that
# Windows XP lacks (those of later systems are looked up at run time), and
# the dialog program starts no thread and imports only the four DLLs it
# always has.
#
#   tests/win32/imports.sh OBJDUMP DIALOG.exe ROMTRIM.exe
set -u
objdump=$1 dialog=$2 romtrim=$3

# The Windows DLLs the programs may use.
shipped=" ADVAPI32.DLL COMCTL32.DLL COMDLG32.DLL GDI32.DLL KERNEL32.DLL MSVCRT.DLL OLE32.DLL
          OLEAUT32.DLL SHELL32.DLL SHLWAPI.DLL USER32.DLL VERSION.DLL WS2_32.DLL XMLLITE.DLL "
# Functions of Vista and later that a MinGW-w64 runtime or our own code may
# reach for.
later=" GetTickCount64 InitializeSRWLock AcquireSRWLockExclusive AcquireSRWLockShared
        InitializeConditionVariable SleepConditionVariableCS SleepConditionVariableSRW
        WakeConditionVariable WakeAllConditionVariable InitOnceExecuteOnce
        GetFileInformationByHandleEx SetFileInformationByHandle ReOpenFile
        GetFinalPathNameByHandleW CreateSymbolicLinkW GetSystemTimePreciseAsFileTime "
# One space between names, for the lookups below.
shipped=" $(echo $shipped) " later=" $(echo $later) "

# "DLL function" for every import of the program $1 (the DLL in capitals).
imports() {
  "$objdump" -p "$1" | awk '
    /DLL Name:/ { dll = toupper($3); print dll, "-"; next }
    /^$/ { dll = ""; next }
    dll && /^\t[0-9a-f]+\t/ { print dll, $NF }'
}

failed=0
fail() { echo "imports: $*" >&2; failed=1; }

check() {  # PROGRAM: what both programs keep to
  local name list dll fn
  name=$(basename "$1")
  list=$(imports "$1") || { fail "'$name': objdump failed"; return; }
  [ -n "$list" ] || { fail "'$name': no imports read"; return; }
  while read -r dll fn; do
    case $shipped in *" $dll "*) ;; *) fail "'$name' needs $dll, which Windows does not ship" ;; esac
    [ "$dll" = KERNEL32.DLL ] || continue
    case $later in *" $fn "*) fail "'$name' imports $fn, which Windows XP lacks" ;; esac
  done < <(echo "$list" | sort -u)
}

check "$romtrim"
check "$dialog"

dlls=$(imports "$dialog" | awk '{ print $1 }' | sort -u | tr '\n' ' ')
[ "$dlls" = "COMDLG32.DLL KERNEL32.DLL MSVCRT.DLL USER32.DLL " ] ||
  fail "'$(basename "$dialog")' imports $dlls(not COMDLG32.DLL KERNEL32.DLL MSVCRT.DLL USER32.DLL)"
for fn in CreateThread _beginthread _beginthreadex; do
  imports "$dialog" | grep -q " $fn\$" && fail "'$(basename "$dialog")' imports $fn: it keeps to one thread"
done

[ "$failed" = 0 ] && echo "imports: both programs import only what Windows XP ships"
exit "$failed"
