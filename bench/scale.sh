#!/usr/bin/env bash
# The walk at scale: the list job and the size-and-date job of bench/run.sh
# on a tree of millions of entries, against the parallel floors, in
# interleaved rounds (each round runs every command once, in an order that
# turns from round to round), with the medians, the spread and the peak
# memory, after checking that 0, 1 and 8 helpers write the same bytes.
#
#   bash bench/scale.sh [COUNT]      COUNT: entries, default 4000000
#
# Environment: ROUNDS (default 6), TRAWLEX_BIN (a trawlex built elsewhere),
# PAR_THREADS (threads of the floors; default trawlex's default helper
# count), KEEP_TREE=1 to leave the tree in bench/out/ (it is removed after
# the run otherwise: a tree of 10,000,000 entries takes as many inodes).
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
COUNT=${1:-4000000}
case $COUNT in '' | *[!0-9]*) echo "usage: bash bench/scale.sh [COUNT]" >&2; exit 2 ;; esac
ROUNDS=${ROUNDS:-6}
OUT=$ROOT/bench/out
TREE=$OUT/tree-$COUNT
RES=$OUT/scale-$COUNT
export LC_ALL=C
. bench/common.sh

command -v python3 >/dev/null && [ -x /usr/bin/time ] ||
  { echo "bench/scale.sh: needs python3 and /usr/bin/time (apt-get install python3 time)" >&2; exit 1; }
mkdir -p "$OUT" "$RES"

# A tree of COUNT entries needs as many inodes, and some room besides.
if [ ! -e "$TREE.done" ]; then
  free=$(df --output=iavail "$OUT" | tail -1 | tr -d ' ')
  if [ "$free" -lt $((COUNT + COUNT / 10)) ]; then
    echo "bench/scale.sh: $COUNT entries need about $((COUNT + COUNT / 10)) free inodes; $OUT has $free" >&2
    exit 1
  fi
fi

bench_trawlex scale "$(nproc)"
for p in limit_getdents_mt limit_stat_mt; do cc -O2 -Wall -Wextra -pthread -o "$OUT/$p" "bench/$p.c"; done
cpus=$(nproc)
PAR_THREADS=${PAR_THREADS:-$((cpus - 1 < 8 ? cpus - 1 : 8))}

note "tree $TREE"
python3 bench/gen_tree.py "$TREE" "$COUNT"
[ "${KEEP_TREE:-0}" = 1 ] || trap 'note "removing $TREE"; rm -rf "$TREE" "$TREE.done"' EXIT
export TRAWLEX_DRIVE_T=$TREE

now=$(date +%s)
cut_day=$(date -d "@$((now - 180 * 86400))" +%F)
cut_epoch=$(date -d "$cut_day 00:00:00" +%s)

# name<TAB>command, run through eval.
cmds() {
  printf '%s\t%s\n' \
    list-trawlex "$TRAWLEX T: '*.bak' -f" \
    list-floor "$OUT/limit_getdents_mt -j $PAR_THREADS $TREE .bak" \
    sizedate-trawlex "$TRAWLEX T: '*' -s1000000 '-d(-180)' -f" \
    sizedate-floor "$OUT/limit_stat_mt -j $PAR_THREADS -s 1000000 -t $cut_epoch $TREE"
}

note "warming the cache"
find "$TREE" >/dev/null
"$OUT/limit_stat_mt" -j "$PAR_THREADS" "$TREE" >/dev/null

note "checking that 0, 1 and 8 helpers write the same bytes"
for job in "'*.bak' -f" "'*' -s1000000 '-d(-180)' -f" "'*.bak'"; do
  ref=
  for t in 0 1 8; do
    sum=$(eval "TRAWLEX_THREADS=$t $TRAWLEX T: $job" 2>/dev/null | sha256sum | cut -c1-16)
    [ -n "$ref" ] || ref=$sum
    [ "$sum" = "$ref" ] || { echo "bench/scale.sh: $job differs at $t helpers" >&2; exit 1; }
  done
  printf '%s\tsame at 0, 1 and 8 helpers (%s)\n' "$job" "$ref"
done >"$RES/checks.tsv"

note "$ROUNDS interleaved rounds"
mapfile -t lines < <(cmds)
: >"$RES/runs.tsv"
for ((r = 0; r < ROUNDS; r++)); do
  n=${#lines[@]}
  for ((i = 0; i < n; i++)); do
    IFS=$'\t' read -r name cmd <<<"${lines[$(((i + r) % n))]}"
    # elapsed, user, system seconds and peak resident KiB
    m=$( { eval "/usr/bin/time -f '%e %U %S %M' -o $RES/time.txt $cmd" >/dev/null 2>/dev/null; } 2>&1; cat "$RES/time.txt")
    printf '%s\t%s\t%s\n' "$r" "$name" "$m" >>"$RES/runs.tsv"
  done
done

python3 - "$RES/runs.tsv" "$COUNT" "$PAR_THREADS" <<'EOF' | tee "$RES/table.txt"
import statistics, sys
runs, count, par = sys.argv[1], int(sys.argv[2]), sys.argv[3]
by, rounds = {}, {}
for line in open(runs):
    r, name, m = line.rstrip("\n").split("\t")
    e, u, s, k = m.split()
    by.setdefault(name, []).append((float(e), float(u), float(s), int(k)))
    rounds.setdefault(r, {})[name] = float(e)
print(f"{count:,} entries, floors on {par} threads, {len(next(iter(by.values())))} rounds")
print("| run | median | fastest-slowest | user+system (median) | peak memory | / floor (median) | / floor (worst round) |")
print("|---|---|---|---|---|---|---|")
for job in ("list", "sizedate"):
    f = by[job + "-floor"]
    fmed = statistics.median(e for e, *_ in f)
    worst = max(rd[job + "-trawlex"] / rd[job + "-floor"] for rd in rounds.values())
    for who in ("trawlex", "floor"):
        v = by[f"{job}-{who}"]
        es = [e for e, *_ in v]
        cpu = statistics.median(u + s for _, u, s, _ in v)
        peak = max(k for *_, k in v) / 1024
        print(f"| {job} {who} | {statistics.median(es):.3f} s | {min(es):.3f}-{max(es):.3f} | {cpu:.2f} s "
              f"| {peak:.1f} MiB | {statistics.median(es) / fmed:.2f} | {(worst if who == 'trawlex' else 1):.2f} |")
EOF
