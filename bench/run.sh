#!/usr/bin/env bash
# Times trawlex against GNU find, bfs and fd on a generated tree, next to the
# two limit programs, after checking that every tool selects the same files.
#
#   bash bench/run.sh [COUNT]        COUNT: entries of the tree, default 100000
#
# Environment: TRAWLEX_BIN=path to time a trawlex built elsewhere instead of
# building one, RUNS (timed runs per command; default 10, or 5 from 500000
# entries up), STRACE=0 to skip the system-call counts, SEED for another tree,
# PAR_THREADS (threads of the parallel floors; default trawlex's default
# helper count: one fewer than the processors, at most 8), FLAT_COUNT (files
# of the one-directory job, default 300000).
# Everything it makes goes to bench/out/ (git-ignored): the Release build,
# the limit programs, the tree, the one directory flat-FLAT_COUNT, and
# results-COUNT/ with the raw outputs, the hyperfine JSON files and the table
# (table.txt).
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
COUNT=${1:-100000}
case $COUNT in '' | *[!0-9]*) echo "usage: bash bench/run.sh [COUNT]" >&2; exit 2 ;; esac
SEED=${SEED:-19850101}
if [ "$COUNT" -ge 500000 ]; then RUNS=${RUNS:-5}; else RUNS=${RUNS:-10}; fi
STRACE=${STRACE:-1}
OUT=$ROOT/bench/out
TREE=$OUT/tree-$COUNT
[ "$SEED" = 19850101 ] || TREE=$OUT/tree-$COUNT-s$SEED
RES=$OUT/results-$COUNT
BUILD=$OUT/build
TRAWLEX=${TRAWLEX_BIN:-$BUILD/trawlex}
export LC_ALL=C

say() { printf '== %s\n' "$*" >&2; }

# --- tools -------------------------------------------------------------------
need=()
command -v bfs >/dev/null || need+=(bfs)
command -v fdfind >/dev/null || need+=(fd-find)
command -v hyperfine >/dev/null || need+=(hyperfine)
[ -x /usr/bin/time ] || need+=(time)
command -v cmake >/dev/null || need+=(cmake)
command -v cc >/dev/null || need+=(gcc)
command -v c++ >/dev/null || need+=(g++)
command -v python3 >/dev/null || need+=(python3)
if [ "$STRACE" = 1 ]; then command -v strace >/dev/null || need+=(strace); fi
if [ ${#need[@]} -gt 0 ]; then
  say "installing ${need[*]}"
  if [ "$(id -u)" != 0 ]; then
    echo "bench/run.sh: missing ${need[*]}; install them (apt-get install ${need[*]}) or run as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}" >/dev/null
fi

# --- builds ------------------------------------------------------------------
mkdir -p "$OUT" "$RES"
if [ -z "${TRAWLEX_BIN:-}" ]; then
  say "building trawlex (Release) in bench/out/build"
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTRAWLEX_TESTS=OFF >"$OUT/cmake.log" 2>&1 ||
    { cat "$OUT/cmake.log" >&2; exit 1; }
  # A source restored with an older time can leave a stale object behind:
  # on failure build once more from clean before giving up.
  cmake --build "$BUILD" -j"$(nproc)" >>"$OUT/cmake.log" 2>&1 ||
    cmake --build "$BUILD" -j"$(nproc)" --clean-first >>"$OUT/cmake.log" 2>&1 ||
    { tail -40 "$OUT/cmake.log" >&2; exit 1; }
else
  TRAWLEX=$(realpath "$TRAWLEX_BIN")
  say "using $TRAWLEX"
fi
for p in limit_getdents limit_stat limit_getdents_mt limit_stat_mt; do
  cc -O2 -Wall -Wextra -pthread -o "$OUT/$p" "bench/$p.c"
done
LG=$OUT/limit_getdents
LS=$OUT/limit_stat
LGM=$OUT/limit_getdents_mt
LSM=$OUT/limit_stat_mt

# The parallel floors run as many threads as trawlex starts helpers by
# default on this machine: one fewer than the processors, at most 8.
cpus=$(nproc)
PAR_THREADS=${PAR_THREADS:-$((cpus - 1 < 8 ? cpus - 1 : 8))}
[ "$PAR_THREADS" -ge 1 ] || PAR_THREADS=1
# The two-processor jobs, where processors 0 and 1 are ours to run on.
PIN=
if taskset -c 0,1 true 2>/dev/null; then PIN="taskset -c 0,1"; else say "no processors 0 and 1: two-processor jobs left out"; fi

# --- tree --------------------------------------------------------------------
say "tree $TREE"
python3 bench/gen_tree.py "$TREE" "$COUNT" --seed "$SEED"
export TRAWLEX_DRIVE_T=$TREE
FLAT_COUNT=${FLAT_COUNT:-300000}
case $FLAT_COUNT in '' | *[!0-9]*) echo "bench/run.sh: FLAT_COUNT must be a number" >&2; exit 2 ;; esac
FLAT=$OUT/flat-$FLAT_COUNT
say "one directory $FLAT"
python3 bench/gen_tree.py "$FLAT" "$FLAT_COUNT" --flat

# trawlex's -d(-180): files last written on or after the local date of now
# minus 180 days.  find, bfs and fd test "newer than" a time, so they get the
# last second of the day before (the tree's times are whole seconds).
now=$(date +%s)
cut_day=$(date -d "@$((now - 180 * 86400))" +%F)
cut_epoch=$(date -d "$cut_day 00:00:00" +%s)
cut_iso=$(date -d "@$((cut_epoch - 1))" +%FT%T)
cut_fd=$(date -d "@$((cut_epoch - 1))" '+%F %T')

# --- the jobs ----------------------------------------------------------------
# Each job: lines of "name<TAB>kind<TAB>command".  kind says how bench_util.py
# reads the output; the first line whose name starts with "limit" is the
# reference set.  Commands are split like a shell would (hyperfine -N, eval).
PRUNE="-name '.*' -type d -prune -o -type f"
FD="fdfind --hidden --no-ignore --type f --exclude '.*/' --ignore-case"
LGP="$LGM -j $PAR_THREADS"
LSP="$LSM -j $PAR_THREADS"
# The commands of a job pinned to two processors, named NAME-2cpu; nothing
# where there are no such processors.
pinned() {
  [ -n "$PIN" ] || return 0
  while [ $# -ge 3 ]; do
    printf '%s\t%s\t%s\n' "$1-2cpu" "$2" "$PIN $3"
    shift 3
  done
}
# The directory a job walks, onto which its output is mapped.
root_of() {
  case $1 in bigdir) echo "$FLAT" ;; *) echo "$TREE" ;; esac
}
jobs_of() {
  case $1 in
    list1)
      printf '%s\t%s\t%s\n' \
        limit-onepass paths "$LG $TREE .bak" \
        trawlex dos "$TRAWLEX T: '*.bak' -f" \
        trawlex-1t dos "env TRAWLEX_THREADS=0 $TRAWLEX T: '*.bak' -f" \
        find paths "find $TREE $PRUNE -iname '*.bak' -print" \
        bfs paths "bfs $TREE $PRUNE -iname '*.bak' -print" \
        fd paths "$FD --glob '*.bak' $TREE" \
        fd-j1 paths "$FD -j1 --glob '*.bak' $TREE" \
        limit-statall paths "$LS -a $TREE .bak" \
        limit-par paths "$LGP $TREE .bak"
      pinned \
        trawlex dos "$TRAWLEX T: '*.bak' -f" \
        fd paths "$FD --glob '*.bak' $TREE" \
        limit-onepass paths "$LG $TREE .bak" \
        limit-par paths "$LGP $TREE .bak"
      ;;
    list3)
      printf '%s\t%s\t%s\n' \
        limit-onepass paths "$LG $TREE .bak .c .h" \
        trawlex dos "$TRAWLEX T: '*.bak' '*.c' '*.h' -f" \
        trawlex-1t dos "env TRAWLEX_THREADS=0 $TRAWLEX T: '*.bak' '*.c' '*.h' -f" \
        find paths "find $TREE $PRUNE '(' -iname '*.bak' -o -iname '*.c' -o -iname '*.h' ')' -print" \
        bfs paths "bfs $TREE $PRUNE '(' -iname '*.bak' -o -iname '*.c' -o -iname '*.h' ')' -print" \
        fd paths "$FD --glob '*.{bak,c,h}' $TREE" \
        fd-j1 paths "$FD -j1 --glob '*.{bak,c,h}' $TREE" \
        limit-par paths "$LGP $TREE .bak .c .h"
      ;;
    report)
      printf '%s\t%s\t%s\n' \
        limit-statmatch stat-report "$LS -m -r $TREE .bak" \
        trawlex dos-report "$TRAWLEX T: '*.bak'" \
        trawlex-1t dos-report "env TRAWLEX_THREADS=0 $TRAWLEX T: '*.bak'" \
        find last "find $TREE $PRUNE -iname '*.bak' -printf '%s %t %p\n'" \
        bfs last "bfs $TREE $PRUNE -iname '*.bak' -printf '%s %t %p\n'" \
        fd last "$FD --list-details --glob '*.bak' $TREE" \
        fd-j1 last "$FD -j1 --list-details --glob '*.bak' $TREE" \
        limit-pstat stat-report "$LSP -r $TREE .bak"
      ;;
    sizedate)
      printf '%s\t%s\t%s\n' \
        limit-statfiles paths "$LS -f -s 1000000 -t $cut_epoch $TREE" \
        trawlex dos "$TRAWLEX T: '*' -s1000000 '-d(-180)' -f" \
        trawlex-1t dos "env TRAWLEX_THREADS=0 $TRAWLEX T: '*' -s1000000 '-d(-180)' -f" \
        find paths "find $TREE $PRUNE -size +999999c -newermt $cut_iso -print" \
        bfs paths "bfs $TREE $PRUNE -size +999999c -newermt $cut_iso -print" \
        fd paths "$FD --size +1000000b --changed-within '$cut_fd' '' $TREE" \
        fd-j1 paths "$FD -j1 --size +1000000b --changed-within '$cut_fd' '' $TREE" \
        limit-pstat paths "$LSP -s 1000000 -t $cut_epoch $TREE"
      pinned \
        trawlex dos "$TRAWLEX T: '*' -s1000000 '-d(-180)' -f" \
        fd paths "$FD --size +1000000b --changed-within '$cut_fd' '' $TREE" \
        limit-statfiles paths "$LS -f -s 1000000 -t $cut_epoch $TREE" \
        limit-pstat paths "$LSP -s 1000000 -t $cut_epoch $TREE"
      ;;
    bigdir)
      # Every file of the directory holds at least one byte, so fd's
      # "+0b" and trawlex's -s1 select them all, each after a stat.
      printf '%s\t%s\t%s\n' \
        limit-statfiles paths "$LS -f -s 1 $FLAT" \
        trawlex dos "env TRAWLEX_DRIVE_C=$FLAT $TRAWLEX 'C:\\' '*' -f -s1" \
        trawlex-1t dos "env TRAWLEX_DRIVE_C=$FLAT TRAWLEX_THREADS=0 $TRAWLEX 'C:\\' '*' -f -s1" \
        fd paths "fdfind --hidden --no-ignore --type f --size +0b '' $FLAT" \
        fd-j1 paths "fdfind -j1 --hidden --no-ignore --type f --size +0b '' $FLAT" \
        limit-onepass paths "$LG $FLAT" \
        limit-pstat paths "$LSP -s 1 $FLAT"
      pinned \
        trawlex dos "env TRAWLEX_DRIVE_C=$FLAT $TRAWLEX 'C:\\' '*' -f -s1" \
        fd paths "fdfind --hidden --no-ignore --type f --size +0b '' $FLAT" \
        limit-statfiles paths "$LS -f -s 1 $FLAT" \
        limit-pstat paths "$LSP -s 1 $FLAT"
      ;;
  esac
}
JOBS="list1 list3 report sizedate bigdir"

{
  printf 'tree\t%s\n' "$TREE"
  printf 'count\t%s\n' "$COUNT"
  printf 'runs\t%s\n' "$RUNS"
  printf 'host\t%s cores, %s, %s\n' "$(nproc)" "$(uname -r)" "$(date +%F)"
  printf 'cutoff\t%s\n' "$cut_day"
  printf 'par_threads\t%s\n' "$PAR_THREADS"
  printf 'flat\t%s\n' "$FLAT"
  printf 'flat_count\t%s\n' "$FLAT_COUNT"
} >"$RES/info.tsv"

# --- warm the cache ----------------------------------------------------------
say "warming the cache"
"$LS" -a "$TREE" >/dev/null
find "$TREE" >/dev/null
"$LS" -a "$FLAT" >/dev/null

# --- same selection? -----------------------------------------------------------
say "checking that every tool selects the same files"
: >"$RES/checks.tsv"
mismatch=0
for job in $JOBS; do
  ref=
  while IFS=$'\t' read -r name kind cmd; do
    raw=$RES/$job.$name.raw
    canon=$RES/$job.$name.txt
    eval "$cmd" >"$raw" 2>/dev/null || true
    python3 bench/bench_util.py norm "$kind" "$(root_of "$job")" <"$raw" >"$canon"
    if [ -z "$ref" ]; then
      ref=$canon
      printf '%s.%s\treference, %s files\n' "$job" "$name" "$(wc -l <"$canon")" >>"$RES/checks.tsv"
      continue
    fi
    opt=
    case $kind in last) opt=--paths ;; esac
    if verdict=$(python3 bench/bench_util.py compare "$ref" "$canon" $opt); then
      printf '%s.%s\t%s\n' "$job" "$name" "$verdict" >>"$RES/checks.tsv"
    else
      mismatch=1
      printf '%s.%s\t%s\n' "$job" "$name" "$(head -1 <<<"$verdict")" >>"$RES/checks.tsv"
      printf '%s, %s:\n%s\n' "$job" "$name" "$verdict" >&2
    fi
  done < <(jobs_of "$job")
done
[ $mismatch = 0 ] || say "some selections differ (see above); timing anyway"

# --- peak memory and system calls ----------------------------------------------
say "peak memory (/usr/bin/time) and system calls (strace -c)"
: >"$RES/rss.tsv"
: >"$RES/syscalls.tsv"
for job in $JOBS; do
  ref=
  while IFS=$'\t' read -r name kind cmd; do
    case $name in fd-j1 | limit-statall | *-2cpu) continue ;; esac
    short=$name
    # The job's reference limit program is "limit"; the others keep their names.
    case $name in limit*) [ -n "$ref" ] || { ref=$name; short=limit; } ;; esac
    [ "$short" = limit-onepass ] || [ "$short" = limit-statfiles ] && continue
    eval "/usr/bin/time -f %M -o $RES/rss.tmp $cmd" >/dev/null 2>&1 || true
    printf '%s.%s\t%s\n' "$short" "$job" "$(tail -1 "$RES/rss.tmp")" >>"$RES/rss.tsv"
    if [ "$STRACE" = 1 ] && { [ "$short" = trawlex ] || [ "$short" = limit ]; }; then
      eval "strace -f -c -o $RES/strace.tmp $cmd" >/dev/null 2>&1 || true
      python3 bench/bench_util.py syscalls "$job $name" "$RES/strace.tmp" >>"$RES/syscalls.tsv"
    fi
  done < <(jobs_of "$job")
done
rm -f "$RES/rss.tmp" "$RES/strace.tmp"

# --- timing ----------------------------------------------------------------------
for job in $JOBS; do
  say "timing $job ($RUNS runs per command)"
  args=()
  while IFS=$'\t' read -r name kind cmd; do
    args+=(-n "$name" "$cmd")
  done < <(jobs_of "$job")
  hyperfine -N --warmup 1 --runs "$RUNS" --style basic \
    --export-json "$RES/$job.json" "${args[@]}" >"$RES/$job.hyperfine.txt" 2>&1 ||
    { cat "$RES/$job.hyperfine.txt" >&2; exit 1; }
done

other=
for d in "$OUT"/results-*; do
  [ -d "$d" ] && [ "$d" != "$RES" ] && [ -f "$d/rss.tsv" ] && other=$d
done
python3 bench/bench_util.py table "$RES" ${other:+"$other"} | tee "$RES/table.txt"
echo "(also in ${RES#"$ROOT"/}/table.txt)"
