#!/bin/sh
# Archives as drives of the Windows build: archive_drive_test.sh SOURCE
# [sh] run.sh PREFIX WINE64 TRAWLEX_EXE.  A ZIP made by Python's zipfile
# (DOS date and time words) and a RAR 5 made by the test-side writer (a
# time in seconds, shown in the local time of TZ) are named by
# TRAWLEX_DRIVE_Q and R through Wine's Z: drive, the root of the build
# machine; the report must show their members as Linux shows them, in UTC
# and in a zone with summer time.
set -eu
source=$1
shift
. "$source/tests/wine/exe_checks.sh"
exe_test_args archive_drive_test.sh "$@"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/dist.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, attr, when in (("GAMES/DOOM/SETUP.EXE", 0x20, (1993, 12, 10, 23, 59, 58)),
                             ("HIDDEN.SYS", 0x22, (1994, 6, 15, 10, 30, 0))):
        i = zipfile.ZipInfo(name, when)
        i.create_system = 0
        i.external_attr = attr
        z.writestr(i, b"abc")
PY
echo '{"version": 5, "members": [{"name": "Win/Read Me.txt", "data": "hello", "host": 0, "attr": 32, "unix": 1000000000}]}' \
  >"$work/spec.json"
python3 "$source/tests/support/rar_writer.py" "$work/sample.rar" "$work/spec.json"

wine() {
  TRAWLEX_DRIVE_Q=$(windows_path "$work/dist.zip") TRAWLEX_DRIVE_R=$(windows_path "$work/sample.rar") \
    TZ=${TZ_RUN:-UTC} run_exe "$@"
}

check "the ZIP's list" "$(printf 'Q:\\HIDDEN.SYS\nQ:\\GAMES\\DOOM\\SETUP.EXE')" "$(wine 'Q:' '*' -F)"
check "its hidden files" 'Q:\HIDDEN.SYS' "$(wine 'Q:' '*' -F -H)"
check "the ZIP's report" "$(printf '\nQ:\\GAMES\\DOOM\n   SETUP.EXE           3 12/10/93 23:59')" "$(wine 'Q:\GAMES' 'SETUP.*')"
check "the RAR's report" "$(printf '\nR:\\Win\n   Read Me.txt         5 09/09/01 01:46')" "$(wine 'R:' '*.txt')"
# Summer time in Paris: two hours on, as Linux and the Windows drives'
# own files show it.
check "the RAR's report in Paris" "$(printf '\nR:\\Win\n   Read Me.txt         5 09/09/01 03:46')" \
  "$(TZ_RUN=Europe/Paris wine 'R:' '*.txt')"
# A file that is neither an image nor an archive says so, once; so does a
# folder named by a drive variable, as the host's letters are the drives.
printf 'just text\n' >"$work/plain.txt"
out=$(TRAWLEX_DRIVE_Q=$(windows_path "$work/dist.zip") TRAWLEX_DRIVE_S=$(windows_path "$work/plain.txt") \
  TRAWLEX_DRIVE_T=$(windows_path "$work") TZ=UTC sh "$run" "$prefix" "$wine64" "$exe" 'Q:' '*' -F 2>&1 >/dev/null |
  tr -d '\r')
case $out in
  *"TRAWLEX_DRIVE_S=Z:"*"plain.txt: not a FAT volume, CD image or archive; S: is not a drive"*) ;;
  *) printf 'a plain file as a drive:\n%s\n' "$out"; exit 1 ;;
esac
case $out in
  *"TRAWLEX_DRIVE_T=Z:"*": a folder, not an image file; T: is not a drive"*) ;;
  *) printf 'a folder as a drive:\n%s\n' "$out"; exit 1 ;;
esac
echo "archive drives: ok"
