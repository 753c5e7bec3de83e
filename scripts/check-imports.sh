#!/usr/bin/env bash
# Lists the DLLs a Windows executable imports and fails when one of them is not a known DLL of
# Windows (which Windows always takes from its system folder) or ntdll: a DLL of any other name
# could be taken from the executable's own folder before its first line runs.
#   check-imports.sh OBJDUMP EXE...
set -euo pipefail
objdump=$1
shift
known="advapi32.dll comdlg32.dll gdi32.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll
oleaut32.dll shell32.dll shlwapi.dll user32.dll"
status=0
for exe in "$@"; do
  imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  echo "$(basename "$exe") ($("$objdump" -f "$exe" | sed -n 's/.*file format //p')) imports: $(echo $imports)"
  for dll in $imports; do
    if ! grep -qw -- "$dll" <<<"$known"; then
      echo "  $dll is not a known DLL" >&2
      status=1
    fi
  done
done
exit $status
