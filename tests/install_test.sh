#!/bin/sh
# Installs the build into a temporary prefix and runs the installed program
# on a small tree: the installed binary and manual page must be in place and
# the binary must find the tree's files.
#
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SOURCE_DIR" >&2
  exit 2
fi
build=$1
source=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/trawlex-install.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

fail() {
  echo "install_test: $*" >&2
  exit 1
}

prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "cmake --install failed"
fi

program=$prefix/bin/trawlex
page=$prefix/share/man/man1/trawlex.1
[ -x "$program" ] || fail "$program is missing or not executable"
[ -f "$page" ] || fail "$page is missing"
cmp -s "$page" "$source/trawlex.1" || fail "$page differs from $source/trawlex.1"

# The fixture: two text files to find, one in a subdirectory, and one in a
# dot-directory that the walk must not enter.
tree=$work/tree
mkdir -p "$tree/Sub" "$tree/.cache"
printf 'hello\n' >"$tree/Notes.txt"
printf 'x\n' >"$tree/Sub/a.TXT"
printf 'x\n' >"$tree/.cache/skipped.txt"
printf 'x\n' >"$tree/Sub/other.dat"
touch -d '2024-03-05 14:30:00' "$tree/Notes.txt"

# List mode, compared sorted: the host's directory order is not fixed.
TZ=UTC TRAWLEX_DRIVE_D=$tree "$program" D: '*.txt' -f \
  >"$work/list.out" 2>"$work/list.err" ||
  fail "list run failed: $(cat "$work/list.err")"
sort "$work/list.out" >"$work/list.sorted"
printf '%s\n' 'D:\Notes.txt' 'D:\Sub\a.TXT' | sort >"$work/list.expected"
if ! cmp -s "$work/list.sorted" "$work/list.expected"; then
  diff "$work/list.expected" "$work/list.sorted" >&2 || true
  fail "list output differs"
fi

# Report mode on the root alone: one header and one left column, which the
# report leaves without a line end.
TZ=UTC TRAWLEX_DRIVE_D=$tree "$program" D: 'notes.txt' -r- \
  >"$work/report.out" 2>"$work/report.err" ||
  fail "report run failed: $(cat "$work/report.err")"
printf '\nD:\\\n   %-12s %8d %s' 'Notes.txt' 6 '03/05/24 14:30' \
  >"$work/report.expected"
if ! cmp -s "$work/report.out" "$work/report.expected"; then
  od -c "$work/report.out" >&2
  fail "report output differs"
fi

# A plain build, as a user or a package makes it, never turns warnings into
# errors: a newer compiler's new warning must not break it.
if ! cmake -S "$source" -B "$work/plain" -DTRAWLEX_TESTS=OFF >"$work/plain.log" 2>&1; then
  cat "$work/plain.log" >&2
  fail "a plain configure failed"
fi
if grep -rq -- '-Werror' "$work/plain/CMakeFiles/trawlex_core.dir/flags.make"; then
  fail "a plain build treats warnings as errors"
fi

echo "install_test: installed program and manual page work"
