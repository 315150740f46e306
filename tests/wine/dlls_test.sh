#!/bin/sh
# A Windows executable needs no DLL beyond the system's own (libstdc++,
# libgcc and winpthread are linked in): dlls_test.sh OBJDUMP EXE...
set -eu
objdump=$1
shift
status=0
for exe in "$@"; do
  dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  printf '%s: %s\n' "$(basename "$exe")" "$(echo $dlls)"
  for dll in $dlls; do
    case $(printf '%s' "$dll" | tr 'A-Z' 'a-z') in
      kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | shell32.dll | ucrtbase.dll | api-ms-win-*) ;;
      *) echo "  not a system DLL: $dll"; status=1 ;;
    esac
  done
done
exit $status
