#!/bin/sh
# The Windows package: zip_test.sh BUILD [sh] run.sh PREFIX WINE64
# cpack makes trawlex-<version>-win64.zip from the built tree (in a folder
# of its own, leaving the build's packages alone); it must hold exactly
# trawlex.exe, README.txt and trawlex.txt, the texts with CRLF line ends
# and the manual without overstriking, and the unpacked program must run
# under Wine and find a file on a mapped drive.
set -eu
build=$1
shift
[ "${1:-}" = sh ] && shift
run=$1 prefix=$2 wine64=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

(cd "$build" && cpack -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
set -- "$work"/out/trawlex-*-win64.zip
[ -f "$1" ] || fail "no trawlex-<version>-win64.zip made: $(ls "$work/out")"
echo "package: $(basename "$1")"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$1")
got=$(cd "$work/unpacked" && find . -type f | sort | tr '\n' ' ')
[ "$got" = "./README.txt ./trawlex.exe ./trawlex.txt " ] || fail "contents: $got"

for text in README.txt trawlex.txt; do
  f=$work/unpacked/$text
  lines=$(wc -l <"$f")
  crlf=$(grep -c "$(printf '\r')\$" "$f" || true)
  [ "$lines" -gt 20 ] && [ "$lines" -eq "$crlf" ] || fail "$text: $crlf of $lines lines end in CRLF"
  if grep -q "$(printf '\b')" "$f"; then fail "$text holds backspaces"; fi
done
grep -q "TRAWLEX" "$work/unpacked/trawlex.txt" || fail "trawlex.txt is not the manual"
# The Windows manual, not the Linux page.
grep -q "Quoting in cmd.exe" "$work/unpacked/trawlex.txt" || fail "trawlex.txt is not the Windows manual"
if grep -q "setfattr\|xargs" "$work/unpacked/trawlex.txt"; then fail "trawlex.txt holds the Linux page"; fi

mkdir -p "$work/drive/Sub"
printf 'x' >"$work/drive/Sub/Found.txt"
printf '' >"$work/drive/other.dat"
out=$(cd "$work/drive" && TRAWLEX_WINE_DRIVES="d=$work/drive" TZ=UTC \
  sh "$run" "$prefix" "$wine64" "$work/unpacked/trawlex.exe" 'D:' '*.TXT' -F 2>/dev/null | tr -d '\r')
[ "$out" = 'D:\Sub\Found.txt' ] || fail "the unpacked program found: $out"
echo "ok"
