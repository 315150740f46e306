#!/bin/sh
# Archives in the folders of a Windows drive, entered by the walk:
# folder_archive_test.sh SOURCE [sh] run.sh PREFIX WINE64 TRAWLEX_EXE.
# A folder mapped as D: holds DOOM.ZIP (Info-ZIP zip) with a stored ZIP
# and a deflated one inside it; with TRAWLEX_ARCHIVES=1 the list must hold
# every member zipinfo names in each of them, under its path, and the
# folder's own files; without the variable no archive is entered.  A RAR 5
# (the test-side writer) stores its members' times in seconds since 1970:
# in a zone with summer time they must show as the folder's own file of
# the same time shows, summer and winter alike.  Exits 77 (skipped) when
# zip, zipinfo or unzip is missing.
set -eu
source=$1
shift
. "$source/tests/wine/exe_checks.sh"
exe_test_args folder_archive_test.sh "$@"
for tool in zip zipinfo unzip python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool missing: skipped"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

# The members, then the archives around them: INNER.ZIP is stored (zip
# stores what ends in .zip), PACKED.BIN, a ZIP by its content, deflated.
mkdir -p "$work/in/DOOM/DATA" "$work/in/ITEMS" "$work/drive/GAMES"
printf 'setup program' >"$work/in/DOOM/SETUP.EXE"
head -c 5000 /dev/zero | tr '\0' 'w' >"$work/in/DOOM/DATA/DOOM1.WAD"
printf 'inner' >"$work/in/ITEMS/IN.TXT"
printf 'packed' >"$work/in/ITEMS/PACK.TXT"
(cd "$work/in/ITEMS" && zip -qX ../INNER.ZIP IN.TXT && zip -qX ../PACKED.BIN PACK.TXT)
(cd "$work/in" && zip -qrX "$work/drive/GAMES/DOOM.ZIP" DOOM INNER.ZIP PACKED.BIN)
zipinfo -v "$work/drive/GAMES/DOOM.ZIP" | grep -q 'compression method:.*deflated' || fail "no member deflated"
printf 'read me' >"$work/drive/GAMES/README.TXT"

zip=$work/drive/GAMES/DOOM.ZIP
(cd "$work" && unzip -qo "$zip" INNER.ZIP PACKED.BIN -d nested)
want=$( {
  printf 'D:\\GAMES\\DOOM.ZIP\nD:\\GAMES\\README.TXT\n'
  zip_files "$zip" 'D:\GAMES\DOOM.ZIP' "$work/nested/INNER.ZIP" 'D:\GAMES\DOOM.ZIP\INNER.ZIP' \
    "$work/nested/PACKED.BIN" 'D:\GAMES\DOOM.ZIP\PACKED.BIN'
} | LC_ALL=C sort)
[ "$(printf '%s\n' "$want" | grep -c 'DOOM.ZIP\\INNER.ZIP\\IN.TXT$\|DOOM.ZIP\\PACKED.BIN\\PACK.TXT$')" -eq 2 ] ||
  fail "zipinfo names no nested member: $want"

wine() {  # wine ARCHIVES TZ ARGS...
  archives=$1 tz=$2
  shift 2
  TRAWLEX_ARCHIVES=$archives TRAWLEX_WINE_DRIVES="d=$work/drive" TZ=$tz \
    run_exe "$@"
}

check "the folder with its archives entered" "$want" "$(wine 1 UTC 'D:\GAMES' '*' -F | LC_ALL=C sort)"
check "the folder with no archive entered" "$(printf 'D:\\GAMES\\DOOM.ZIP\nD:\\GAMES\\README.TXT')" \
  "$(wine 0 UTC 'D:\GAMES' '*' -F | LC_ALL=C sort)"
check "which archive holds SETUP.EXE" 'D:\GAMES\DOOM.ZIP\DOOM\SETUP.EXE' "$(wine 1 UTC 'D:\' SETUP.EXE -F)"

# 2001-09-09 01:46:40 UTC (summer: 03:46 in Paris), 2001-01-20 14:13:20
# UTC (winter: 15:13).
echo '{"version": 5, "members": [
  {"name": "SUMMER.TXT", "data": "s", "host": 0, "attr": 32, "unix": 1000000000},
  {"name": "WINTER.TXT", "data": "w", "host": 0, "attr": 32, "unix": 980000000}]}' >"$work/spec.json"
mkdir "$work/drive/TIMES"
python3 "$source/tests/support/rar_writer.py" "$work/drive/TIMES/TIMES.RAR" "$work/spec.json"
printf 's' >"$work/drive/TIMES/SUMMER.TXT"
printf 'w' >"$work/drive/TIMES/WINTER.TXT"
touch -d @1000000000 "$work/drive/TIMES/SUMMER.TXT"
touch -d @980000000 "$work/drive/TIMES/WINTER.TXT"
check "the RAR's times as the folder's" \
  "$(printf '\nD:\\TIMES\n   SUMMER.TXT          1 09/09/01 03:46 | WINTER.TXT          1 01/20/01 15:13\n\nD:\\TIMES\\TIMES.RAR\n   SUMMER.TXT          1 09/09/01 03:46 | WINTER.TXT          1 01/20/01 15:13')" \
  "$(wine 1 Europe/Paris 'D:\TIMES' '*.TXT')"
echo "archives in a Windows folder: ok"
