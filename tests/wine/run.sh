#!/bin/sh
# Runs a Windows program under Wine in the build's own prefix, making the
# prefix first if needed: run.sh PREFIX WINE64 PROGRAM [ARGS...]
# TRAWLEX_WINE_DRIVES="d=/some/folder e=/other" points drives of the
# prefix (D to M, see prefix.sh) at folders; they stay so until re-pointed.
set -eu
case $1 in /*) prefix=$1 ;; *) prefix=$PWD/$1 ;; esac
wine64=$2
shift 2
sh "$(dirname "$0")/prefix.sh" "$prefix" "$wine64"
for map in ${TRAWLEX_WINE_DRIVES:-}; do
  ln -sfn "${map#*=}" "$prefix/drive_${map%%=*}"
done
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Wine's session (its server and system programs: services, explorer,
# ...) is started apart, its output nowhere: started by the program, it
# would inherit the program's output and hold it open for seconds after
# the program ends, and ctest waits for that.  The server stays 30
# seconds after its last program, so that a run of tests shares it, even
# on a loaded machine where the runs come slowly (a server that ends as a
# program connects fails that program's start).  wineserver says 2 when a
# server of the prefix is already running, its session with it: only a
# server started here needs the session started.
server=$(dirname "$wine64")/wineserver
[ -x "$server" ] || server=wineserver
status=0
"$server" -p30 </dev/null >/dev/null 2>&1 || status=$?
if [ "$status" -ne 2 ]; then
  "$wine64" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
fi
exec "$wine64" "$@"
