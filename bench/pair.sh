#!/usr/bin/env bash
# Times two builds of trawlex against each other on the bench tree, in
# interleaved rounds (hyperfine runs each command of a round in turn), on
# all processors and pinned to two: the list job, the size and date job and
# the one directory of 300,000 files.  For a change whose cost is expected
# to be within noise.
#
#   bash bench/pair.sh BEFORE AFTER [COUNT]    COUNT: entries, default 1000000
#
# Environment: ROUNDS (default 5), RUNS (runs per command in a round,
# default 5).  The trees are made as bench/run.sh makes them, in bench/out/;
# results in bench/out/pair-COUNT/ (hyperfine JSON, one file a round and
# job) and the medians of the runs of each command on standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: bash bench/pair.sh BEFORE AFTER [COUNT]" >&2; exit 2; }
BEFORE=$(realpath "$1")
AFTER=$(realpath "$2")
COUNT=${3:-1000000}
ROUNDS=${ROUNDS:-5}
RUNS=${RUNS:-5}
OUT=bench/out
RES=$OUT/pair-$COUNT
mkdir -p "$RES"
command -v hyperfine >/dev/null || { echo "bench/pair.sh: needs hyperfine" >&2; exit 1; }
python3 bench/gen_tree.py "$OUT/tree-$COUNT" "$COUNT"
python3 bench/gen_tree.py "$OUT/flat-300000" 300000 --flat
TREE=$(realpath "$OUT/tree-$COUNT")
FLAT=$(realpath "$OUT/flat-300000")
PIN=
taskset -c 0,1 true 2>/dev/null && PIN="taskset -c 0,1"

# name|drive folder|arguments
jobs=("list|$TREE|D: *.bak -f" "size-date|$TREE|D: * -s1000000 -d(-180)" "flat|$FLAT|D: * -s1 -f")
for r in $(seq 1 "$ROUNDS"); do
  for j in "${jobs[@]}"; do
    IFS='|' read -r name dir args <<<"$j"
    for pin in "" "$PIN"; do
      tag=$name
      [ -z "$pin" ] || tag=$name-2cpu
      TRAWLEX_DRIVE_D=$dir hyperfine -N -w 2 -r "$RUNS" --export-json "$RES/$tag-$r.json" \
        -n before "$pin $BEFORE $args" -n after "$pin $AFTER $args" >/dev/null 2>&1
    done
  done
done
python3 - "$RES" <<'PY'
import json, glob, os, statistics, sys
res = sys.argv[1]
rows = {}
for f in sorted(glob.glob(os.path.join(res, "*.json"))):
    tag = os.path.basename(f).rsplit("-", 1)[0]
    for r in json.load(open(f))["results"]:
        rows.setdefault(tag, {}).setdefault(r["command"], []).extend(r["times"])
print("| job | before (s) | after (s) | after / before |")
print("|---|---:|---:|---:|")
for tag, cmds in rows.items():
    b = statistics.median(cmds["before"]); a = statistics.median(cmds["after"])
    print(f"| {tag} | {b:.3f} | {a:.3f} | {a / b:.3f} |")
PY
