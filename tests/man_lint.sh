#!/bin/sh
# Checks the manual page with groff: any warning or error fails the test.
#
# Usage: man_lint.sh SOURCE_DIR
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 SOURCE_DIR" >&2
  exit 2
fi
page=$1/trawlex.1

if ! command -v groff >/dev/null 2>&1; then
  echo "man_lint: groff is not installed (apt-get install groff-base)" >&2
  exit 1
fi
[ -f "$page" ] || { echo "man_lint: $page is missing" >&2; exit 1; }

# -ww enables every warning, -z formats without writing the result.
messages=$(groff -man -ww -z "$page" 2>&1) || {
  printf '%s\n' "$messages" >&2
  echo "man_lint: groff failed on $page" >&2
  exit 1
}
if [ -n "$messages" ]; then
  printf '%s\n' "$messages" >&2
  echo "man_lint: groff warned about $page" >&2
  exit 1
fi
# The Windows manual: the page with the Windows sections, formatted with
# the register windows set.
if command -v cmake >/dev/null 2>&1; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  cmake -DIN="$page" -DWINDOWS="$1/trawlex-windows.roff" -DOUT="$out/trawlex.txt" -DGROFF=groff -DLINT=1 \
    -P "$1/cmake/windows_text.cmake" || { echo "man_lint: the Windows manual is not clean" >&2; exit 1; }
fi
echo "man_lint: $page is clean"
