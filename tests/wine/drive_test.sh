#!/bin/sh
# A drive of Wine mapped to a folder made here: drive_test.sh RUNNER... PROBE
# where RUNNER is run.sh with its prefix and loader.  The folder holds two
# subfolders whose names differ only in case (which Windows itself cannot
# make), files whose attributes Windows' attrib sets, and symbolic links;
# the list probe must find the exact name first and show Windows' view of
# the attributes.  Wine shows a Unix link to a directory as a reparse point
# (which the volume lists and never enters), a link to a file as the file,
# and no dangling link at all.
set -eu
[ "${1:-}" = sh ] && shift  # the runner as CMake gives it: sh run.sh PREFIX WINE64
[ $# -eq 4 ] || { echo "usage: drive_test.sh [sh] run.sh PREFIX WINE64 PROBE" >&2; exit 2; }
run=$1 prefix=$2 wine64=$3 probe=$4

tree=$(mktemp -d)
trap 'ln -sfn "$prefix/drive_empty" "$prefix/drive_m"; rm -rf "$tree"' EXIT
mkdir "$tree/Sub" "$tree/sub" "$tree/Mixed" "$tree/.dotted"
printf 'abc' >"$tree/Sub/upper.txt"
printf '' >"$tree/sub/lower.txt"
printf '12345' >"$tree/plain.txt"
printf '' >"$tree/hidden.txt"
printf '' >"$tree/both.txt"
printf '' >"$tree/ro.txt"
ln -s Sub "$tree/dirlink"
ln -s plain.txt "$tree/filelink"
ln -s nowhere "$tree/dangling"
TZ=UTC touch -d '2001-02-03 04:05:06' "$tree/plain.txt"

wine() { TRAWLEX_WINE_DRIVES="m=$tree" TZ=UTC sh "$run" "$prefix" "$wine64" "$@"; }
# Wine's attrib takes one attribute per call.
wine attrib +h 'M:\hidden.txt' >/dev/null
wine attrib +s 'M:\both.txt' >/dev/null
wine attrib +h 'M:\both.txt' >/dev/null
wine attrib +r 'M:\ro.txt' >/dev/null

check() {  # check WHAT WANT GOT
  if [ "$2" != "$3" ]; then
    printf '%s:\nwant:\n%s\ngot:\n%s\n' "$1" "$2" "$3"
    exit 1
  fi
}

got=$(wine "$probe" 'M:\' | tr -d '\r' | sort)
want=$(sort <<LIST
host path M:\\
.dotted directory 0012 0 - - entered details
Mixed directory 0010 0 - - entered details
Sub directory 0010 0 - - entered details
sub directory 0010 0 - - entered details
both.txt file 0026 0 - - - details
dirlink link 0410 0 - - refused details
filelink file 0020 5 2a43 20a3 - details
hidden.txt file 0022 0 - - - details
plain.txt file 0020 5 2a43 20a3 - details
ro.txt file 0021 0 - - - details
LIST
)
# Dates other than plain.txt's (and its link's) are today's: compare them as "-".  A Unix
# name that begins with "." is hidden in Wine's view.
got=$(printf '%s\n' "$got" | awk '$1 != "plain.txt" && $1 != "filelink" && NF == 8 { $5 = "-"; $6 = "-" } { print }')
want=$(printf '%s\n' "$want" | awk '$1 != "plain.txt" && $1 != "filelink" && NF == 8 { $5 = "-"; $6 = "-" } { print }')
check "the root" "$want" "$got"

# Whichever of Sub and sub the drive lists first, each exact name finds
# its own folder; a name that only folds equal finds its folder too.
check "the exact name sub" "$(printf 'host path M:\\sub\nlower.txt file 0020 0')" \
  "$(wine "$probe" 'M:\sub' | tr -d '\r' | cut -d" " -f1-4)"
check "the exact name Sub" "$(printf 'host path M:\\Sub\nupper.txt file 0020 3')" \
  "$(wine "$probe" 'M:\Sub' | tr -d '\r' | cut -d" " -f1-4)"
check "a folded name" "host path M:\\Mixed" "$(wine "$probe" 'M:\mIXED' | tr -d '\r')"
echo "ok"
