#!/bin/bash
# Checks the two Windows DLLs as a Windows host meets them:
#   tools/check_windows_dlls.sh facelandmarks.dll facetracker.dll
# each imports from Windows' own system DLLs only (the C++ runtime, libgcc and winpthreads are linked
# in), and exports exactly the functions its header marks for export (FL_EXPORT / FT_EXPORT), by
# their plain C names.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
objdump="${OBJDUMP:-x86_64-w64-mingw32-objdump}"
# Part of every Windows installation (msvcrt.dll is the system's own C runtime).
allowed_imports="kernel32.dll msvcrt.dll"
status=0

check() {
  local dll="$1" header="$2" prefix="$3"
  local table expected exported imports
  table="$("$objdump" -p "$dll")"
  imports="$(awk '/DLL Name:/ {print tolower($3)}' <<<"$table" | sort -u)"
  for name in $imports; do
    if [[ " $allowed_imports " != *" $name "* ]]; then
      echo "$(basename "$dll") imports $name, which is not a Windows system DLL" >&2
      status=1
    fi
  done
  expected="$(sed -n "s/^${prefix}_EXPORT .*${prefix}_CALL \([A-Za-z_0-9]*\)(.*/\1/p" "$header" | sort)"
  # The export table's name rows: "[ordinal] name" after "[Ordinal/Name Pointer] Table".
  exported="$(awk '/\[Ordinal\/Name Pointer\] Table/ {rows = 1; next} rows && /^[ \t]*\[/ {print $NF; next} rows {rows = 0}' <<<"$table" | sort)"
  if [[ -z "$expected" || "$exported" != "$expected" ]]; then
    echo "$(basename "$dll") exports:" $exported >&2
    echo "  its header declares:" $expected >&2
    status=1
  fi
  echo "$(basename "$dll"): imports" $imports "; exports" $exported
}

check "$1" "$here/api/facelandmarks.h" FL
check "$2" "$here/api/facetracker.h" FT
exit $status
