#!/bin/sh
# Makes the Wine prefix the Windows tests run in, once: prefix.sh PREFIX WINE64
#   PREFIX  the prefix folder (the build folder's wineprefix)
#   WINE64  the 64-bit Wine loader
# Runs without a display; Mono and Gecko are not installed (no prompt).
# Several callers at once are safe: the first makes it, the others wait.
#
# Besides Wine's own drives (C: the prefix's drive_c, Z: the root), the
# letters D to M are drives whose folder a test chooses: PREFIX/dosdevices/d:
# links to PREFIX/drive_d, itself a link to an empty folder until a test
# points it at its fixture (run.sh does, from TRAWLEX_WINE_DRIVES).  Wine
# reads the drive letters when its session starts, but follows the second
# link at every open, so a test may re-point it while other tests run.
set -eu
prefix=$1
wine64=$2
ready="$prefix/.trawlex-ready"
[ -f "$ready" ] && exit 0
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[ -f "$ready" ] && exit 0
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
"$wine64" wineboot -i >/dev/null 2>&1
# The drive letters come after wineboot (before it, its set-up never ends)
# and count from the next session on: wait for this one to end.
server=$(dirname "$wine64")/wineserver
[ -x "$server" ] || server=wineserver
"$server" -w 2>/dev/null || true
mkdir -p "$prefix/drive_empty"
for x in d e f g h i j k l m; do
  ln -sfn "$prefix/drive_empty" "$prefix/drive_$x"
  ln -sfn "../drive_$x" "$prefix/dosdevices/$x:"
done
touch "$ready"
