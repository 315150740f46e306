#!/usr/bin/env bash
# The list job (T: '*.bak' -f) with the page cache dropped before every run
# (echo 3 > /proc/sys/vm/drop_caches, so root only), for trawlex, fd and the
# parallel floor on eight threads, on all processors and pinned to two;
# prints each median and trawlex's ratios to the floor and to fd.
#
#   bash bench/cold.sh [COUNT]     the tree of bench/run.sh, default 1,000,000 entries
#
# Environment: RUNS (timed runs, default 5), SEED, TRAWLEX_BIN (a trawlex
# built elsewhere).  Uses bench/out/ as bench/run.sh does (it makes the
# tree when missing); results go to bench/out/results-cold-COUNT/.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
COUNT=${1:-1000000}
RUNS=${RUNS:-5}
SEED=${SEED:-19850101}
OUT=$ROOT/bench/out
TREE=$OUT/tree-$COUNT
[ "$SEED" = 19850101 ] || TREE=$OUT/tree-$COUNT-s$SEED
RES=$OUT/results-cold-$COUNT
mkdir -p "$OUT" "$RES"
. bench/common.sh
[ "$(id -u)" -eq 0 ] || { echo "bench/cold.sh: dropping the page cache needs root" >&2; exit 1; }
command -v hyperfine >/dev/null && command -v fdfind >/dev/null ||
  { echo "bench/cold.sh: needs hyperfine and fd-find (bench/run.sh installs them)" >&2; exit 1; }

bench_trawlex cold "$(nproc)"
cc -O2 -Wall -Wextra -pthread -o "$OUT/limit_getdents_mt" bench/limit_getdents_mt.c
note "tree $TREE"
python3 bench/gen_tree.py "$TREE" "$COUNT" --seed "$SEED"
export TRAWLEX_DRIVE_T=$TREE

drop='sh -c "sync; echo 3 > /proc/sys/vm/drop_caches"'
for where in all two; do
  pin=()
  [ "$where" = two ] && pin=(taskset -c 0,1)
  note "cold list job, $where processors ($RUNS runs each)"
  "${pin[@]}" hyperfine -N --runs "$RUNS" --prepare "$drop" --export-json "$RES/$where.json" \
    -n trawlex "$TRAWLEX T: *.bak -f" \
    -n fd "fdfind --hidden --no-ignore --type f --exclude .*/ --ignore-case --glob *.bak $TREE" \
    -n floor "$OUT/limit_getdents_mt -j 8 $TREE .bak" >"$RES/$where.txt" 2>&1 ||
    { cat "$RES/$where.txt" >&2; exit 1; }
done

python3 - "$RES" "$COUNT" "$(nproc)" <<'PY' | tee "$RES/table.txt"
import json, statistics, sys
res, count, cpus = sys.argv[1], int(sys.argv[2]), sys.argv[3]
print(f"cold cache, list job on the {count:,}-entry tree (medians)")
for where, label in (("all", f"{cpus} processors"), ("two", "2 processors")):
    runs = {r["command"]: statistics.median(r["times"]) for r in json.load(open(f"{res}/{where}.json"))["results"]}
    t, fd, floor = runs["trawlex"], runs["fd"], runs["floor"]
    print(f"  {label:14s} trawlex {t:.3f} s  floor(8) {floor:.3f} s  fd {fd:.3f} s  "
          f"trawlex/floor {t / floor:.2f} (goal <= 1.1)  trawlex/fd {t / fd:.2f} (goal <= 0.8)")
PY
