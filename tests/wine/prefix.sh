#!/bin/sh
# Makes the Wine prefix the Windows tests run in, once: prefix.sh PREFIX WINE64
#   PREFIX  the prefix folder (the build folder's wineprefix)
#   WINE64  the 64-bit Wine loader
# Runs without a display; Mono and Gecko are not installed (no prompt).
# Several callers at once are safe: the first makes it, the others wait.
set -eu
prefix=$1
wine64=$2
[ -f "$prefix/.trawlex-ready" ] && exit 0
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[ -f "$prefix/.trawlex-ready" ] && exit 0
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
"$wine64" wineboot -i >/dev/null 2>&1
touch "$prefix/.trawlex-ready"
