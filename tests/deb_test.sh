#!/bin/sh
# Builds the Debian package from a build tree, unpacks it and runs the
# unpacked program on a small tree; checks the package with lintian when
# lintian is installed.  Skipped (exit 77) without cpack or dpkg-deb.
#
# Usage: deb_test.sh BUILD_DIR
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$1

for tool in cpack dpkg-deb; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "deb_test: skipped: $tool is not installed (apt-get install cmake dpkg-dev)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/trawlex-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

fail() {
  echo "deb_test: $*" >&2
  exit 1
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
fi
set -- "$work"/out/trawlex_*_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "no single trawlex_<version>_<arch>.deb in $work/out"
deb=$1
arch=$(dpkg-deb -f "$deb" Architecture)
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "trawlex_${version}_${arch}.deb" ] || fail "unexpected name $(basename "$deb")"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends does not name libc6: dpkg-shlibdeps did not run"

root=$work/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/trawlex
[ -x "$program" ] || fail "usr/bin/trawlex is missing or not executable"
[ -f "$root/usr/share/man/man1/trawlex.1.gz" ] || fail "usr/share/man/man1/trawlex.1.gz is missing"
[ -f "$root/usr/share/doc/trawlex/copyright" ] || fail "usr/share/doc/trawlex/copyright is missing"
gzip -dc "$root/usr/share/man/man1/trawlex.1.gz" | grep -q '^\.TH TRAWLEX' || fail "the manual page is damaged"

tree=$work/tree
mkdir -p "$tree/Sub"
printf 'x\n' >"$tree/Notes.txt"
printf 'x\n' >"$tree/Sub/a.TXT"
printf 'x\n' >"$tree/Sub/other.dat"
TRAWLEX_DRIVE_D=$tree "$program" D: '*.txt' -f >"$work/list.out" 2>"$work/list.err" ||
  fail "the unpacked program failed: $(cat "$work/list.err")"
sort "$work/list.out" >"$work/list.sorted"
printf '%s\n' 'D:\Notes.txt' 'D:\Sub\a.TXT' | sort >"$work/list.expected"
if ! cmp -s "$work/list.sorted" "$work/list.expected"; then
  diff "$work/list.expected" "$work/list.sorted" >&2 || true
  fail "the unpacked program's list differs"
fi

if command -v lintian >/dev/null 2>&1; then
  # lintian warns on stderr when run as root; only its tags matter here.
  if ! lintian --fail-on error,warning "$deb" >"$work/lintian.out" 2>"$work/lintian.err"; then
    cat "$work/lintian.out" "$work/lintian.err" >&2
    fail "lintian reports errors or warnings"
  fi
  echo "deb_test: lintian is clean"
else
  echo "deb_test: lintian is not installed: the package was not checked with it"
fi
echo "deb_test: $(basename "$deb") installs a working program"
