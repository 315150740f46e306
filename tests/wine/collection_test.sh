#!/bin/sh
# Media in the folders of a Windows drive, entered by the walk:
# collection_test.sh SOURCE [sh] run.sh PREFIX WINE64 TRAWLEX_EXE.
# A folder mapped as D: holds GAMES.ZIP (Info-ZIP zip), DOS.IMG (a FAT
# floppy made by mkfs.fat and mtools) and DISKS.ZIP, which holds a floppy
# image deflated; with TRAWLEX_ARCHIVES=1 the list must hold every file
# zipinfo and mdir name in each of them, under its path, and the folder's
# own files, the same as with the image and the ZIP as drives of their
# own; without the variable nothing is entered.  Exits 77 (skipped) when a
# tool is missing.
set -eu
source=$1
shift
. "$source/tests/wine/exe_checks.sh"
exe_test_args collection_test.sh "$@"
for tool in zip zipinfo mkfs.fat mcopy mdir; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool missing: skipped"; exit 77; }
done
export MTOOLS_SKIP_CHECK=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

mkdir -p "$work/zip/GAME" "$work/img/DOS" "$work/floppy/DATA" "$work/disks" "$work/drive/COLL"
printf 'setup program' >"$work/zip/GAME/SETUP.EXE"
printf 'read me' >"$work/zip/README.TXT"
printf 'command' >"$work/img/DOS/COMMAND.COM"
printf '@echo off' >"$work/img/AUTOEXEC.BAT"
printf 'data' >"$work/floppy/DATA/PART1.DAT"
printf 'install' >"$work/floppy/INSTALL.EXE"
TZ=UTC touch -d '1994-06-15 10:30:00' "$work"/zip/GAME/SETUP.EXE "$work"/zip/README.TXT "$work"/img/DOS/COMMAND.COM \
  "$work"/img/AUTOEXEC.BAT "$work"/floppy/DATA/PART1.DAT "$work"/floppy/INSTALL.EXE
(cd "$work/zip" && zip -qrX "$work/drive/COLL/GAMES.ZIP" GAME README.TXT)
mkfs.fat -C "$work/drive/COLL/DOS.IMG" 360 >/dev/null
(cd "$work/img" && TZ=UTC mcopy -s -m -i "$work/drive/COLL/DOS.IMG" DOS AUTOEXEC.BAT ::)
mkfs.fat -C "$work/disks/FLOPPY.IMA" 360 >/dev/null
(cd "$work/floppy" && TZ=UTC mcopy -s -m -i "$work/disks/FLOPPY.IMA" DATA INSTALL.EXE ::)
(cd "$work/disks" && zip -qX -9 "$work/drive/COLL/DISKS.ZIP" FLOPPY.IMA)
zipinfo "$work/drive/COLL/DISKS.ZIP" | grep -q defX || fail "the floppy is not deflated"
printf 'plain' >"$work/drive/COLL/NOTES.TXT"

# Every file mdir names in the image at $1, under the DOS path $2.
fat_files() { mdir -/ -b -a -i "$1" :: | grep -v '/$' | sed 's|^::/||' | while IFS= read -r m; do printf '%s\\%s\n' "$2" "$m"; done | tr / '\\'; }
want=$( {
  printf 'D:\\COLL\\DISKS.ZIP\nD:\\COLL\\DOS.IMG\nD:\\COLL\\GAMES.ZIP\nD:\\COLL\\NOTES.TXT\n'
  zip_files "$work/drive/COLL/GAMES.ZIP" 'D:\COLL\GAMES.ZIP' "$work/drive/COLL/DISKS.ZIP" 'D:\COLL\DISKS.ZIP'
  fat_files "$work/drive/COLL/DOS.IMG" 'D:\COLL\DOS.IMG'
  fat_files "$work/disks/FLOPPY.IMA" 'D:\COLL\DISKS.ZIP\FLOPPY.IMA'
} | LC_ALL=C sort)
[ "$(printf '%s\n' "$want" | grep -c 'DOS.IMG\\DOS\\COMMAND.COM$\|FLOPPY.IMA\\DATA\\PART1.DAT$\|GAMES.ZIP\\GAME\\SETUP.EXE$')" -eq 3 ] ||
  fail "the oracles name no member: $want"

wine() {  # wine ARCHIVES ARGS...
  archives=$1
  shift
  TRAWLEX_ARCHIVES=$archives TRAWLEX_WINE_DRIVES="d=$work/drive" TZ=UTC \
    run_exe "$@"
}

check "the folder with its media entered" "$want" "$(wine 1 'D:\COLL' '*' -F | LC_ALL=C sort)"
check "no line on standard error" "" "$(tr -d '\r' <"$work/err" | sed '1,2d')"
check "the folder with nothing entered" \
  "$(printf 'D:\\COLL\\DISKS.ZIP\nD:\\COLL\\DOS.IMG\nD:\\COLL\\GAMES.ZIP\nD:\\COLL\\NOTES.TXT')" \
  "$(wine 0 'D:\COLL' '*' -F | LC_ALL=C sort)"
check "which medium holds COMMAND.COM" 'D:\COLL\DOS.IMG\DOS\COMMAND.COM' "$(wine 1 'D:\' COMMAND.COM -F)"
# The reports of the image and of the floppy in the ZIP are the ones they
# give as drives, their headers under their paths.
blocks_under() {  # the report's folders at or below the path $1
  P=$1 awk '/^\r?$/ { next } /^[^ ]/ { sel = ($0 == ENVIRON["P"] || index($0, ENVIRON["P"] "\\") == 1) } sel { print }'
}
walked=$(wine 1 'D:\COLL' '*')
for medium in "DOS.IMG $work/drive/COLL/DOS.IMG" "DISKS.ZIP\\FLOPPY.IMA $work/disks/FLOPPY.IMA"; do
  at="D:\\COLL\\${medium%% *}" file=${medium#* }
  as_drive=$(TRAWLEX_DRIVE_X=$(windows_path "$file") wine 0 'X:\' '*' |
    P=$at awk '{ if ($0 == "X:\\") $0 = ENVIRON["P"]; else if (index($0, "X:\\") == 1) $0 = ENVIRON["P"] "\\" substr($0, 4); print }')
  got=$(printf '%s\n' "$walked" | blocks_under "$at")
  [ -n "$got" ] || fail "no folder of $at in the report: $walked"
  check "the report of $at" "$(printf '%s\n' "$as_drive" | blocks_under "$at")" "$got"
done
echo "media in a Windows folder: ok"
