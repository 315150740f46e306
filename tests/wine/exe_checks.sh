# Shared by the scripts that test trawlex.exe under Wine, sourced once the
# first argument (the source folder) is taken:
#   . "$source/tests/wine/exe_checks.sh"
#   exe_test_args NAME "$@"
# The checks write the standard error of the last run to $work/err.

# exe_test_args NAME [sh] run.sh PREFIX WINE64 TRAWLEX_EXE: sets run,
# prefix, wine64 and exe, or ends the script with its usage.
exe_test_args() {
  name=$1
  shift
  [ "${1:-}" = sh ] && shift
  [ $# -eq 4 ] || { echo "usage: $name SOURCE [sh] run.sh PREFIX WINE64 TRAWLEX_EXE" >&2; exit 2; }
  run=$1 prefix=$2 wine64=$3 exe=$4
}

# run_exe ARGS...: trawlex.exe under Wine (in the environment the caller
# gives it), its standard error into $work/err, carriage returns dropped.
run_exe() { sh "$run" "$prefix" "$wine64" "$exe" "$@" 2>"$work/err" | tr -d '\r'; }

check() {  # check WHAT WANT GOT
  if [ "$2" != "$3" ]; then
    printf '%s:\nwant:\n%s\ngot:\n%s\nstandard error:\n' "$1" "$2" "$3"
    cat "$work/err"
    exit 1
  fi
}

# The path of a file of the build machine through Wine's Z: drive.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# zip_files ZIP PATH [ZIP PATH...]: every file zipinfo names in each ZIP,
# under its DOS path PATH.
zip_files() {
  while [ $# -ge 2 ]; do
    zipinfo -1 "$1" | grep -v '/$' | while IFS= read -r m; do printf '%s\\%s\n' "$2" "$m"; done | tr / '\\'
    shift 2
  done
}
